// The watchdog of the Windows test programs (tests/support/watchdog.h), seen
// from outside: a copy of this program that hangs with Wine's loader lock held,
// as the loader's own hang does, must still end, with the watchdog's exit code
// and the place where it stood.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/watchdog.h"

namespace pdt::testing {
namespace {

constexpr wchar_t kVictimVariable[] = L"PDT_WATCHDOG_VICTIM";
constexpr wchar_t kVictimSeconds[] = L"3";
// Far more than the victim's watchdog needs; a child still running then is killed.
constexpr DWORD kChildLimitMs = 60000;

// Sets an environment variable for the children started in its life.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t old[256];
        const DWORD length = GetEnvironmentVariableW(name, old, 256);
        if (length > 0 && length < 256) previous_ = old;
        had_ = length > 0 && length < 256;
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? previous_.c_str() : nullptr); }

  private:
    const wchar_t* name_;
    std::wstring previous_;
    bool had_ = false;
};

struct ChildResult {
    DWORD exitCode = 0;
    std::string output;  // standard output and error together
};

// Runs this program again with `arguments`, its output in a file.
ChildResult RunSelf(const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring outputPath = std::wstring(folder) + L"pdt_watchdog_victim_" +
                                    std::to_wstring(GetCurrentProcessId()) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ChildResult result;
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create the child's output file";
        return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(output);
    if (!started) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return result;
    }
    if (WaitForSingleObject(child.hProcess, kChildLimitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the child did not end: its watchdog did not fire";
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    GetExitCodeProcess(child.hProcess, &result.exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::ifstream file(outputPath.c_str(), std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    file.close();
    DeleteFileW(outputPath.c_str());
    return result;
}

TEST(Watchdog, EndsAProgramThatHangsWithTheLoaderLockHeld) {
    ScopedVariable victim(kVictimVariable, L"1");
    ScopedVariable seconds(L"PDT_WATCHDOG_SECONDS", kVictimSeconds);
    const ChildResult child =
        RunSelf(L"--gtest_color=no --gtest_filter=WatchdogVictim.HoldsTheLoaderLockForever");
    EXPECT_EQ(child.exitCode, kWatchdogExitCode) << child.output;
    const std::string says[] = {
        "watchdog: the program has not ended within 3 s",
        "watchdog:   test: WatchdogVictim.HoldsTheLoaderLockForever\n",
        "watchdog:   wait: Sleep, holding the loader lock\n",
        "watchdog: ending the process with exit code 99\n",
    };
    for (const std::string& line : says)
        EXPECT_NE(child.output.find(line), std::string::npos) << line << "\n" << child.output;
}

// Only as the child of the test above; skipped otherwise.
TEST(WatchdogVictim, HoldsTheLoaderLockForever) {
    if (GetEnvironmentVariableW(kVictimVariable, nullptr, 0) == 0)
        GTEST_SKIP() << "runs as the child of Watchdog.EndsAProgramThatHangsWithTheLoaderLockHeld";
    using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
    const auto lock = reinterpret_cast<LockLoaderLock>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
    ASSERT_NE(lock, nullptr);
    ScopedCrumb wait(Crumb::kWait, "Sleep, holding the loader lock");
    ULONG_PTR cookie = 0;
    ASSERT_EQ(lock(0, nullptr, &cookie), 0);
    Sleep(INFINITE);
}

}  // namespace
}  // namespace pdt::testing
