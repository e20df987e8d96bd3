// Configure as a host reaches it: PDT.dll loaded, InitDll called, slot 1 of the
// driver object's table called with the object. The settings file in the
// Windows directory is shared with other programs under the same Wine prefix,
// so what Cancel leaves there is checked by settings_dialog_test instead.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pdt::testing
