// The host's result built in-process from records: the array's shape, each
// record's own quantity, Null on a bad quantity, and the caller's previous
// content released. The quantity's conversion itself is core, tested natively
// (tests/protocol/result_builder_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/result_builder.h"
#include "driver/variant_result.h"
#include "driver_checks.h"

namespace pdt::testing {
namespace {

std::vector<Pair> Build(const std::vector<Record>& records) {
    UniqueVariant result = MakeResultVariant(records);
    return Decode(result.Get());
}

TEST(ResultVariant, EachElementIsABarcodeStringAndItsOwnQuantity) {
    EXPECT_EQ(Build({{"A1", "5"}, {"B2", "7"}}), (std::vector<Pair>{{L"A1", 5}, {L"B2", 7}}));
    // Equal barcodes, letter case aside, keep their own quantities.
    EXPECT_EQ(Build({{"A1", "5"}, {"a1", "9"}, {"A1", "3"}}),
              (std::vector<Pair>{{L"A1", 5}, {L"a1", 9}, {L"A1", 3}}));
    // A barcode may hold "=": records are pairs, never split again.
    EXPECT_EQ(Build({{"A=1", "4"}}), (std::vector<Pair>{{L"A=1", 4}}));
    EXPECT_EQ(Build({{"", "1"}}), (std::vector<Pair>{{L"", 1}}));
}

TEST(ResultVariant, BarcodeBytesGoThroughTheAnsiCodePage) {
    const std::string bytes = "\xC9\xE8-1";
    wchar_t expected[8] = {};
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), 4, expected, 8);
    EXPECT_EQ(Build({{bytes, "1"}}), (std::vector<Pair>{{std::wstring(expected, length), 1}}));
}

TEST(ResultVariant, BadQuantityNamesTheRecordAndItsText) {
    try {
        MakeResultVariant({{"A1", "5"}, {"B2", "x5"}, {"C3", "7"}});
        FAIL() << "no exception";
    } catch (const BadQuantityError& error) {
        EXPECT_EQ(error.Position(), 2u);
        EXPECT_EQ(error.Quantity(), "x5");
    }
}

// An object that counts its references, as the caller's previous content.
class CountedObject : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    ULONG references = 1;
};

// Both ways of writing the result release what the caller's variant held.
TEST(ResultVariant, AssigningReleasesTheCallersPreviousContent) {
    const std::pair<const char*, std::function<void(VARIANT*)>> writes[] = {
        {"the array",
         [](VARIANT* caller) {
             UniqueVariant result = MakeResultVariant({{"A1", "5"}});
             AssignResult(caller, result);
             EXPECT_EQ(V_VT(&result.Get()), VT_EMPTY) << "handed over, not copied";
             EXPECT_EQ(Decode(*caller), (std::vector<Pair>{{L"A1", 5}}));
         }},
        {"Null",
         [](VARIANT* caller) {
             AssignNull(caller);
             EXPECT_EQ(V_VT(caller), VT_NULL);
         }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        CountedObject previous;
        VARIANT caller;
        VariantInit(&caller);
        V_VT(&caller) = VT_UNKNOWN;
        V_UNKNOWN(&caller) = &previous;  // the caller's one reference
        write(&caller);
        EXPECT_EQ(previous.references, 0u);
        VariantClear(&caller);
    }
    AssignNull(nullptr);  // a host without a variant is not written to
}

}  // namespace
}  // namespace pdt::testing
