/*
 * Sets up and drives the Windows DLL under test for driver tests. CopyOfDll gives each port,
 * instance and process a copy of the DLL in a temp folder that is emptied of .dll files once per
 * process. LoadedDriver writes the settings file, loads the copy and calls InitDll, and it frees
 * the library on destruction; each wait is marked with a crumb. Receive calls ReceiveData with an
 * autopilot that runs a plan of steps, and ReadPairs checks that the VARIANT it returns is a
 * zero-based array of [BSTR, I4] pairs.
 */
#include "support/driver_host.h"

#include <stdexcept>

#include "sim_records.h"
#include "support/watchdog.h"

namespace pdt::testing {

std::wstring DllPath() {
    return WinePath(PDT_DLL_PATH);
}

std::wstring CopyOfDll(int port, int instance) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"pdt_driver_test\\";
    // A function-local static runs once per process, so leftover copies are deleted only on the
    // first call and copies made later in the run are kept.
    static const bool emptied = [&] {
        CreateDirectoryW(folder.c_str(), nullptr);
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"*.dll").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do DeleteFileW((folder + found.cFileName).c_str());
            while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return true;
    }();
    (void)emptied;
    // Port 3, instance 1, process 1234 gives PDT_COM3_1234.dll; instance 2 gives
    // PDT_COM3_2_1234.dll.
    const std::wstring copy = folder + L"PDT_COM" + std::to_wstring(port) +
                              (instance == 1 ? L"" : L"_" + std::to_wstring(instance)) + L"_" +
                              std::to_wstring(GetCurrentProcessId()) + L".dll";
    if (!CopyFileW(DllPath().c_str(), copy.c_str(), FALSE))
        throw std::runtime_error("cannot copy PDT.dll for COM" + std::to_string(port) + ": error " +
                                 std::to_string(GetLastError()));
    return copy;
}

namespace {

std::string SettingsPath() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(windows) + "\\Driver_.ini";
}

}  // namespace

void WriteSettingsFile(const SettingsText& keys) {
    const std::string file = SettingsPath();
    // Deleting the file first means no key from an earlier test survives into this one.
    DeleteFileA(file.c_str());
    for (const auto& [key, value] : keys) {
        if (!WritePrivateProfileStringA("PDT", key.c_str(), value.c_str(), file.c_str()))
            throw std::runtime_error("cannot write " + file);
    }
    // A call with every argument null makes the profile API write out its cached copy of the file.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());  // flush the cache
}

SettingsText TerminalSettings(int port) {
    return {{"iComNum", std::to_string(port)},
            {"iBaud", "9600"},
            {"iParity", "0"},
            {"iDataBit", "8"},
            {"iStopBit", "1"},
            {"c_CodeFldNum", "1"},
            {"c_CountFldNum", "3"},
            {"c_TimeOut", "60"},
            {"c_FormNum", "0"}};
}

LoadedDriver::LoadedDriver(const SettingsText& settings, const std::wstring& dll) {
    WriteSettingsFile(settings);
    {
        // The crumb stays set through the load so that a hang is reported with the DLL's path.
        ScopedCrumb wait(Crumb::kWait, "LoadLibrary " + Utf8(dll));
        library.emplace(dll);
    }
    ScopedCrumb wait(Crumb::kWait, "InitDll");
    library->InitDll();
}

LoadedDriver::~LoadedDriver() {
    ScopedCrumb wait(Crumb::kWait, "FreeLibrary");
    library.reset();
}

namespace {

// The bounds of what should be a one-dimensional array from 0; what is not
// goes into `problems`.
void Bounds(SAFEARRAY* array, LONG& lower, LONG& upper, const std::string& what,
            std::vector<std::string>& problems) {
    // If the bound queries fail these defaults stay, and the caller's loop from lower to upper
    // then runs no times.
    lower = 0;
    upper = -1;
    if (SafeArrayGetDim(array) != 1) {
        problems.push_back(what + " has " + std::to_string(SafeArrayGetDim(array)) + " dimensions");
    }
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    if (lower != 0) problems.push_back(what + " starts at " + std::to_string(lower));
}

// Element `index` of the outer array as a pair; false (with the problem said)
// when its shape is not the contract's.
bool ReadPair(SAFEARRAY* outer, LONG index, Pair& pair, std::vector<std::string>& problems) {
    const std::string what = "element " + std::to_string(index);
    VARIANT element;
    VariantInit(&element);
    bool ok = false;
    if (SafeArrayGetElement(outer, &index, &element) != S_OK) {
        problems.push_back(what + " cannot be read");
    } else if (V_VT(&element) != (VT_ARRAY | VT_VARIANT)) {
        problems.push_back(what + " is of type " + std::to_string(V_VT(&element)));
    } else {
        SAFEARRAY* items = V_ARRAY(&element);
        LONG lower = 0, upper = -1;
        Bounds(items, lower, upper, what, problems);
        // A pair must have exactly the indices 0 and 1.
        if (upper != 1) problems.push_back(what + " ends at " + std::to_string(upper));
        VARIANT barcode, quantity;
        VariantInit(&barcode);
        VariantInit(&quantity);
        LONG at = 0;
        // Return values are not checked: a missing element leaves its VARIANT empty, and the type
        // check below then fails.
        SafeArrayGetElement(items, &at, &barcode);
        at = 1;
        SafeArrayGetElement(items, &at, &quantity);
        ok = V_VT(&barcode) == VT_BSTR && V_VT(&quantity) == VT_I4;
        if (ok) {
            // SysStringLen gives the full BSTR length, so embedded null characters are kept.
            pair = {std::wstring(V_BSTR(&barcode), SysStringLen(V_BSTR(&barcode))),
                    V_I4(&quantity)};
        } else {
            problems.push_back(what + " holds types " + std::to_string(V_VT(&barcode)) + " and " +
                               std::to_string(V_VT(&quantity)));
        }
        // SafeArrayGetElement hands back copies, which have to be freed here.
        VariantClear(&barcode);
        VariantClear(&quantity);
    }
    VariantClear(&element);
    return ok;
}

}  // namespace

std::vector<Pair> ReadPairs(const VARIANT& value, std::vector<std::string>& problems) {
    std::vector<Pair> pairs;
    if (V_VT(&value) != (VT_ARRAY | VT_VARIANT)) {
        problems.push_back("the result is of type " + std::to_string(V_VT(&value)) +
                           ", not an array of variants");
        return pairs;
    }
    SAFEARRAY* outer = V_ARRAY(&value);
    LONG lower = 0, upper = -1;
    Bounds(outer, lower, upper, "the result", problems);
    // Elements with a wrong shape are reported and skipped, so the result can be shorter than the
    // array.
    for (LONG i = lower; i <= upper; ++i) {
        Pair pair;
        if (ReadPair(outer, i, pair, problems)) pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::vector<Pair> Outcome::Pairs() const {
    std::vector<std::string> problems;
    std::vector<Pair> pairs = ReadPairs(value, problems);
    // Any problem at all, even in a single element, empties the result.
    if (!problems.empty()) pairs.clear();
    return pairs;
}

void Receive(const pdthost::PdtLibrary& library, std::vector<pdthost::Step> plan, Outcome& out,
             int timeoutMillis) {
    VariantClear(&out.value);
    // The marker is set first, so a ReceiveData that never writes its argument leaves kMarker
    // behind where a caller can see it.
    V_VT(&out.value) = VT_I4;
    V_I4(&out.value) = kMarker;
    ScopedCrumb wait(Crumb::kWait, "ReceiveData, the reception dialog shown");
    // The autopilot is built before ReceiveData with this thread's id and exists for the whole
    // call; each step it reaches is recorded as a crumb, and Finish collects its report after the
    // call returns.
    pdthost::Autopilot autopilot(GetCurrentThreadId(), std::move(plan), timeoutMillis,
                                 [](const std::string& where) { SetCrumb(Crumb::kStep, where); });
    library.ReceiveData(&out.value);
    out.report = autopilot.Finish();
    SetCrumb(Crumb::kStep, "");
}

std::vector<Pair> GeneratedPairs(size_t count) {
    std::vector<Pair> pairs;
    for (const sim::Record& record : sim::GenerateRecords(count))
        pairs.emplace_back(std::wstring(record[0].begin(), record[0].end()), std::stoi(record[2]));
    return pairs;
}

std::string Utf8(const std::wstring& text) {
    // Each UTF-16 unit takes at most three UTF-8 bytes, so the buffer is large enough; a failed
    // conversion returns 0 and yields an empty string.
    std::string out(text.size() * 3 + 1, '\0');
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(size));
    return out;
}

std::string Describe(const pdthost::AutopilotReport& report) {
    std::wstring text = L"log:\n" + report.memo;
    for (const std::wstring& box : report.errorBoxes) text += L"\nerror box: " + box;
    return Utf8(text);
}

}  // namespace pdt::testing
