#include "driver/driver.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "driver/configure.h"
#include "driver/driver_call.h"

namespace pdt {
namespace {

constexpr DriverTable kTable{&ReceiveData, &Configure};

// The driver reference whose address the host gets, and every object made so
// far (freed only when the library goes); InitDll may be called from several
// threads at once.
std::mutex gDriversMutex;
Driver* gDriver = nullptr;
std::vector<std::unique_ptr<Driver>> gDrivers;

}  // namespace

Driver::Driver() : table_(&kTable) {}

static_assert(std::is_standard_layout_v<Driver>);
static_assert(sizeof(Driver) == sizeof(void*), "the host sees one pointer-sized field");
static_assert(sizeof(DriverTable) == 2 * sizeof(void*));

Driver** NewDriver() noexcept {
    try {
        std::lock_guard lock(gDriversMutex);
        gDrivers.push_back(std::make_unique<Driver>());
        gDriver = gDrivers.back().get();
    } catch (...) {
        // Out of memory: the reference keeps the previous object.
    }
    return &gDriver;
}

void __stdcall Configure(Driver* /*self*/) noexcept {
    try {
        const DriverCall call("Configure");
        if (!call.Admitted()) return;
        RunSettingsDialog();
    } catch (...) {
        // The host is never told: Configure has no result.
    }
}

}  // namespace pdt
