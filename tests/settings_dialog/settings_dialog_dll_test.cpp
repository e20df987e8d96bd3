// Configure as a host reaches it: PDT.dll loaded, InitDll called, slot 1 of the
// driver object's table called with the object. The settings file in the
// Windows directory is shared with other programs under the same Wine prefix,
// so what Cancel leaves there is checked by settings_dialog_test instead.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "dialog_remote.h"
#include "support/driver_host.h"

namespace pdt::testing {
namespace {

TEST(SettingsDialogThroughTheLibrary, ConfigureShowsTheDialogOnTheFirstPageAndCancelCloses) {
    pdthost::PdtLibrary library(DllPath());
    library.InitDll();

    bool shown = false;
    RunWithScript([&] { library.Configure(); }, L"Настройка Zibex Z-2030",
                  [&](DialogRemote& d) {
                      shown = true;
                      constexpr int kPageControlId = 1101;
                      EXPECT_EQ(SendMessageW(d.Item(kPageControlId), TCM_GETCURSEL, 0, 0), 0);
                      d.Press(IDCANCEL);
                      EXPECT_TRUE(d.WaitClosed());
                  });
    EXPECT_TRUE(shown);
}

// A host whose folder holds a file named like the system library the dialog
// loads at run time (comctl32.dll): the dialog takes the system's own and
// never touches that file. The host is a copy of this program, which does not
// import comctl32, running the test above in that folder.
TEST(SettingsDialogThroughTheLibrary, ComctlNeverComesFromTheHostsFolder) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"pdt_decoy_host_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring host = folder + L"host.exe";
    const std::wstring decoy = folder + L"comctl32.dll";
    const std::wstring marker = decoy + L".loaded";
    ASSERT_TRUE(CopyFileW(self, host.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(WinePath(PDT_DECOY_LIBRARY).c_str(), decoy.c_str(), FALSE));

    std::wstring command =
        L"\"" + host +
        L"\" --gtest_filter=SettingsDialogThroughTheLibrary."
        L"ConfigureShowsTheDialogOnTheFirstPageAndCancelCloses";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder.c_str(), &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(status, 0u) << "the dialog did not work beside the decoy";
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES)
        << "comctl32.dll was loaded from the host's folder";

    for (const std::wstring& file : {marker, decoy, host}) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace pdt::testing
