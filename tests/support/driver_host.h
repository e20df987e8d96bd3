// A host of PDT.dll for the Windows tests and the soak host: the DLL of this
// build (or a copy per port), its settings file, one ReceiveData through the
// host contract alone while the autopilot works the dialog, and the result
// read back as pairs. Called from the thread that calls ReceiveData; the
// autopilot watches from a thread of its own.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_autopilot.h"
#include "host_contract.h"
#include "support/wine_path.h"

namespace pdt::testing {

// PDT.dll of this build, as Wine names it.
std::wstring DllPath();
// A copy of it for port `port` (the `instance`-th, when one port needs
// several), in a folder of the tests' own that is emptied once per process
// (copies still loaded by another process stay). Throws std::runtime_error
// when it cannot be made.
std::wstring CopyOfDll(int port, int instance = 1);

using SettingsText = std::vector<std::pair<std::string, std::string>>;

// Rewrites C:\windows\Driver_.ini, section "PDT", with exactly these keys and
// texts (absurd ones included). The DLL reads it when it is loaded. Throws
// std::runtime_error when it cannot be written.
void WriteSettingsFile(const SettingsText& keys);
// Settings for the simulated terminal on COM`port`: 9600 8N1, table 0,
// barcode in field 1, quantity in field 3 (the simulator's generated records).
SettingsText TerminalSettings(int port);

// PDT.dll loaded as a host loads it, after its settings file is written, and
// InitDll called; freed with the object. Under Wine 8, load every instance a
// process needs before its first reading (tests/wine/README.md).
struct LoadedDriver {
    explicit LoadedDriver(const SettingsText& settings, const std::wstring& dll = DllPath());
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;
    std::optional<pdthost::PdtLibrary> library;
};

// The value the host passes in, so that "untouched" can be told apart.
inline constexpr LONG kMarker = 0x5EED;

// One [barcode, quantity] element of the result.
using Pair = std::pair<std::wstring, int>;

// The pairs of a result, element by element. What in it is not the
// contract's array (one dimension from 0, each element an array [0..1] of a
// BSTR and a VT_I4) is said in `problems`, and such an element is left out.
std::vector<Pair> ReadPairs(const VARIANT& value, std::vector<std::string>& problems);

struct Outcome {
    VARIANT value;
    pdthost::AutopilotReport report;

    Outcome() { VariantInit(&value); }
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() { VariantClear(&value); }

    bool Untouched() const { return V_VT(&value) == VT_I4 && V_I4(&value) == kMarker; }
    bool Null() const { return V_VT(&value) == VT_NULL; }
    // The pairs; empty unless the value is the contract's array throughout.
    std::vector<Pair> Pairs() const;
};

// One ReceiveData through the contract, the variant holding kMarker, while
// the autopilot follows `plan`; out.report.failure says a step that did not
// come true.
void Receive(const pdthost::PdtLibrary& library, std::vector<pdthost::Step> plan, Outcome& out,
             int timeoutMillis = 60000);

// The generated records of `pdt simulate --records N` as the host gets them.
std::vector<Pair> GeneratedPairs(size_t count);

std::string Utf8(const std::wstring& text);
// The dialog's log and its error boxes, for a failure message.
std::string Describe(const pdthost::AutopilotReport& report);

}  // namespace pdt::testing
