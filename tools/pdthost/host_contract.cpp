/*
 * Loads the driver DLL, resolves its InitDll export and calls the two operations through a
 * function table reached from the address InitDll returns. InitDll must be called before Object or
 * the calls. These read through the kept address each time, so they use whatever object it points
 * at when called. The library is freed in the destructor.
 */
#include "host_contract.h"

#include <stdexcept>

#include "pdt_driver.h"

namespace pdthost {

PdtLibrary::PdtLibrary(const std::wstring& path) {
    module_ = LoadLibraryW(path.c_str());
    if (!module_)
        throw std::runtime_error("cannot load the driver library (error " +
                                 std::to_string(GetLastError()) + ")");
    initDll_ = reinterpret_cast<PdtInitDllFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, PDT_INIT_DLL_NAME)));
    if (!initDll_) {
        // Frees the module before throwing, since the destructor does not run for a constructor
        // that throws.
        FreeLibrary(module_);
        throw std::runtime_error("the driver library has no InitDll");
    }
}

PdtLibrary::~PdtLibrary() {
    FreeLibrary(module_);
}

void** PdtLibrary::InitDll() {
    driverReference_ = initDll_();
    return driverReference_;
}

void** PdtLibrary::CallInitDll() const {
    return initDll_();
}

void* PdtLibrary::Object() const {
    if (!driverReference_) throw std::logic_error("InitDll has not been called");
    return *driverReference_;
}

void* const* PdtLibrary::Table() const {
    // The object's first word holds the table's address.
    return *static_cast<void* const* const*>(Object());
}

void PdtLibrary::ReceiveData(VARIANT* result) const {
    const auto entry = reinterpret_cast<PdtReceiveDataFn>(Table()[PDT_SLOT_RECEIVE_DATA]);
    entry(result, Object());
}

void PdtLibrary::Configure() const {
    const auto entry = reinterpret_cast<PdtConfigureFn>(Table()[PDT_SLOT_CONFIGURE]);
    entry(Object());
}

}  // namespace pdthost
