/*
 * Builds the COM result for a list of records. BuildResult drives a VariantArrayBuilder, which
 * makes an outer safe array of variants; each element is itself a two-element array holding the
 * barcode text and the quantity. Each array stays locked while it is written and is handed over
 * with MoveInto, after which its destructor does nothing. AssignResult and AssignNull replace a
 * caller's VARIANT, clearing what it held, unless the pointer is null.
 */
#include "driver/variant_result.h"

#include <oleauto.h>

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/records/result_builder.h"
#include "driver/ui/text_convert.h"

namespace pdt {
namespace {

// A safe array of `count` variants, bounds 0..count-1, with its data locked
// for direct writes while this object lives.
class LockedVariantArray {
  public:
    explicit LockedVariantArray(size_t count) {
        array_ = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
        if (!array_) throw std::bad_alloc();
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array_, &data))) {
            SafeArrayDestroy(array_);
            throw std::bad_alloc();
        }
        items_ = static_cast<VARIANT*>(data);
    }
    LockedVariantArray(const LockedVariantArray&) = delete;
    LockedVariantArray& operator=(const LockedVariantArray&) = delete;
    ~LockedVariantArray() {
        if (!array_) return;
        SafeArrayUnaccessData(array_);
        SafeArrayDestroy(array_);  // clears every element written so far
    }

    VARIANT& operator[](size_t index) { return items_[index]; }

    // Unlocks the array and stores it into `target` as VT_ARRAY | VT_VARIANT.
    void MoveInto(VARIANT& target) noexcept {
        SafeArrayUnaccessData(array_);
        V_VT(&target) = VT_ARRAY | VT_VARIANT;
        // Clearing array_ leaves the destructor nothing to release, so ownership passes to target.
        V_ARRAY(&target) = std::exchange(array_, nullptr);
    }

  private:
    SAFEARRAY* array_ = nullptr;
    VARIANT* items_ = nullptr;
};

BSTR MakeBstr(std::string_view ansiBytes) {
    const std::wstring wide = ui::AnsiToWide(ansiBytes);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!text) throw std::bad_alloc();
    return text;
}

class VariantArrayBuilder final : public ResultArrayBuilder {
  public:
    // Begin must run before any Element, which indexes the outer array that Begin creates.
    void Begin(size_t count) override { outer_.emplace(count); }

    void Element(size_t index, std::string_view barcode, int32_t quantity) override {
        // If MakeBstr throws, the pair's destructor destroys the partly built array.
        LockedVariantArray pair(2);
        V_VT(&pair[0]) = VT_BSTR;
        V_BSTR(&pair[0]) = MakeBstr(barcode);
        V_VT(&pair[1]) = VT_I4;
        V_I4(&pair[1]) = quantity;
        // The pair is stored into the outer element, which then owns it.
        pair.MoveInto((*outer_)[index]);
    }

    void MoveInto(VARIANT& target) { outer_->MoveInto(target); }

  private:
    std::optional<LockedVariantArray> outer_;
};

}  // namespace

UniqueVariant MakeResultVariant(const std::vector<Record>& records) {
    VariantArrayBuilder builder;
    BuildResult(records, builder);
    UniqueVariant result;
    builder.MoveInto(result.Get());
    return result;
}

void AssignResult(VARIANT* result, UniqueVariant& value) noexcept {
    if (!result) return;
    // The old value is cleared first, so anything it owned is released before it is overwritten.
    VariantClear(result);
    *result = value.Release();
}

void AssignNull(VARIANT* result) noexcept {
    if (!result) return;
    VariantClear(result);
    V_VT(result) = VT_NULL;
}

}  // namespace pdt
