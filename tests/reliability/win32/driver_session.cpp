/*
 * Writes the driver's settings file, runs one ReceiveData call while the autopilot works its
 * dialog, and turns the returned variant into [barcode, quantity] pairs that can be compared with
 * the simulator's generated records. Receive seeds the variant with kMarker first, so a result the
 * library never wrote can be told apart from one it did.
 */
#include "driver_session.h"

#include <stdexcept>

#include "sim_records.h"

namespace pdt::reliability {

std::wstring WinePath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    // Each byte is widened as it stands, with no UTF-8 decoding, so "/tmp/a" becomes "Z:\tmp\a".
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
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
    // Deleting first leaves exactly these keys, so none survive from an earlier case's file.
    DeleteFileA(file.c_str());
    for (const auto& [key, value] : keys) {
        if (!WritePrivateProfileStringA("PDT", key.c_str(), value.c_str(), file.c_str()))
            throw std::runtime_error("cannot write " + file);
    }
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

void Receive(const pdthost::PdtLibrary& library, std::vector<pdthost::Step> plan, Outcome& out,
             int timeoutMillis) {
    // Clearing first frees any array left in a reused Outcome before the marker overwrites it.
    VariantClear(&out.value);
    V_VT(&out.value) = VT_I4;
    V_I4(&out.value) = kMarker;
    // The autopilot gets this thread's id because ReceiveData blocks here while its dialog runs;
    // Finish collects the report once the call has returned.
    pdthost::Autopilot autopilot(GetCurrentThreadId(), std::move(plan), timeoutMillis);
    library.ReceiveData(&out.value);
    out.report = autopilot.Finish();
}

namespace {

std::string Narrow(BSTR text) {
    std::string out;
    // Each UTF-16 unit is cut to its low byte, which keeps ASCII barcodes intact.
    for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
    return out;
}

// One [barcode, quantity] element; false when its shape is not the contract's.
bool ReadPair(SAFEARRAY* outer, LONG index, std::pair<std::string, int>& pair) {
    VARIANT element;
    VariantInit(&element);
    bool ok = SafeArrayGetElement(outer, &index, &element) == S_OK &&
              V_VT(&element) == (VT_ARRAY | VT_VARIANT);
    if (ok) {
        VARIANT barcode, quantity;
        VariantInit(&barcode);
        VariantInit(&quantity);
        LONG at = 0;
        // These two results go unchecked; a failed read leaves VT_EMPTY, which the type check
        // below rejects.
        SafeArrayGetElement(V_ARRAY(&element), &at, &barcode);
        at = 1;
        SafeArrayGetElement(V_ARRAY(&element), &at, &quantity);
        ok = V_VT(&barcode) == VT_BSTR && V_VT(&quantity) == VT_I4;
        if (ok) pair = {Narrow(V_BSTR(&barcode)), V_I4(&quantity)};
        VariantClear(&barcode);
        VariantClear(&quantity);
    }
    VariantClear(&element);
    return ok;
}

}  // namespace

std::vector<std::pair<std::string, int>> Outcome::Pairs() const {
    std::vector<std::pair<std::string, int>> pairs;
    if (V_VT(&value) != (VT_ARRAY | VT_VARIANT)) return pairs;
    SAFEARRAY* outer = V_ARRAY(&value);
    // With upper at -1, an empty array or a failed bound query makes the loop run zero times.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(outer, 1, &lower);
    SafeArrayGetUBound(outer, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        std::pair<std::string, int> pair;
        // One malformed element discards every pair, so the caller never sees a partial list.
        if (!ReadPair(outer, i, pair)) return {};
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::vector<std::pair<std::string, int>> GeneratedPairs(size_t count) {
    std::vector<std::pair<std::string, int>> pairs;
    for (const sim::Record& record : sim::GenerateRecords(count))
        pairs.emplace_back(record[0], std::stoi(record[2]));
    return pairs;
}

}  // namespace pdt::reliability
