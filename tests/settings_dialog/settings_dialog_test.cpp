// The settings dialog, shown through Configure (slot 1 of the driver object)
// and driven from a second thread with window messages. Runs under Wine with
// COM3 on a pty with an echo peer and COM4 likewise (held by another process
// in the port tests).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings/driver_settings.h"
#include "core/settings/settings_file.h"
#include "platform/settings_file.h"
#include "dialog_remote.h"
#include "driver/driver.h"
#include "driver/settings_dialog.h"
#include "driver/ui/system_library.h"
#include "driver/ui/text_convert.h"
#include "driver/ui/window_placement.h"
#include "serial/port_info.h"
#include "support/wine_path.h"

namespace pdt::testing {
namespace {

using Ids = SettingsDialog::ControlId;
using KeyValues = std::map<std::string, int32_t>;

// The port that is present and free, named as the configured port in most files here.
constexpr int kMappedPort = 3;
// The port that PortHolder keeps open from another process in the port tests.
constexpr int kHeldPort = 4;
// Wine's mount manager maps COM1..COM9 to the bench's links and the machine's
// own serial devices from COM10 on; a mapped port opens even with nothing
// behind its link, so a port well above those is the one that is not there.
constexpr int kMissingPort = 40;

// The dialog's texts are wide, so UTF-8 literals in this file go through the driver's own
// converter before they are compared.
std::wstring W(const char* utf8) {
    return ui::Utf8ToWide(utf8);
}
const std::wstring kCaption = W("Настройка Zibex Z-2030");

// Reads each of the nine fields through its member pointer in kSettingKeys, giving a map that
// compares with FileKeys and with the test tables.
KeyValues AsKeys(const DriverSettings& s) {
    KeyValues keys;
    for (const SettingKey& key : kSettingKeys) keys[std::string(key.name)] = s.*key.field;
    return keys;
}

// Runs Configure the way the host does: P = InitDll(); O = *P; T = *O; T[1](O).
void RunConfigure() {
    Driver** reference = NewDriver();
    Driver* object = *reference;
    const auto* table = *reinterpret_cast<const DriverTable* const*>(object);
    // configure shows the modal dialog and returns only once it closes, which is what
    // RunWithScript needs from showDialog.
    table->configure(object);
}

// Waits until OnShow has shown the values (the table number is set last).
void WaitForValues(const DialogRemote& dialog) {
    ASSERT_TRUE(WaitUntil([&] { return !dialog.Text(Ids::kTableId).empty(); }));
}

// Waits until the probe has listed the ports, where it finds one: the port box
// stays disabled until then.
void WaitForPorts(const DialogRemote& dialog) {
    ASSERT_TRUE(WaitUntil([&] { return dialog.Enabled(Ids::kPortComboBoxId); }));
}

class SettingsDialogTest : public ::testing::Test {
  protected:
    // Each test process gets its own folder and file, and the driver is pointed at that file, so
    // no test touches the Windows directory's settings file. The global Settings is reset so each
    // test starts from the defaults.
    void SetUp() override {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "pdt_settings_dialog_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
        path_ = dir_ + "\\Driver_.ini";
        // A file left by an earlier run would otherwise supply keys the test did not write.
        DeleteFileA(path_.c_str());
        SetSettingsFilePath(path_);
        Settings = DriverSettings{};
    }

    void TearDown() override {
        SetSettingsFilePath("");
        // RemoveDirectoryA succeeds only once the file is gone, hence this order.
        DeleteFileA(path_.c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    void PrepareFile(const KeyValues& keys) {
        // Deleting first makes the file hold exactly the given keys.
        DeleteFileA(path_.c_str());
        for (const auto& [key, value] : keys)
            WritePrivateProfileStringA("PDT", key.c_str(), std::to_string(value).c_str(),
                                       path_.c_str());
    }

    // The keys the file holds, with their values.
    KeyValues FileKeys() const {
        KeyValues keys;
        // A key that is absent or empty is left out of the map, so a comparison also checks which
        // keys were written. std::stoi throws on text that is not a number.
        for (const SettingKey& key : kSettingKeys) {
            char value[64] = {};
            const std::string name(key.name);
            if (GetPrivateProfileStringA("PDT", name.c_str(), "", value, sizeof(value),
                                         path_.c_str()) > 0)
                keys[name] = std::stoi(value);
        }
        return keys;
    }

    // The file is compared byte for byte, so even a rewrite of unchanged values would show.
    std::string FileBytes() const {
        std::ifstream stream(path_, std::ios::binary);
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        return bytes.str();
    }

    void Configure(const std::function<void(DialogRemote&)>& script) {
        // The script reads and edits the dialog only after the values are shown and the ports are
        // listed.
        RunWithScript(&RunConfigure, kCaption, [&](DialogRemote& dialog) {
            WaitForValues(dialog);
            WaitForPorts(dialog);
            script(dialog);
        });
    }

    std::string dir_;
    std::string path_;
};

// Every value lies inside the dialog's ranges. 4800 is index 3 of the speed list, and parity 1 is
// the second label.
const KeyValues kTypicalFile = {
    {"iComNum", kMappedPort}, {"iBaud", 4800},   {"iParity", 1},
    {"iDataBit", 7},          {"iStopBit", 2},   {"c_CodeFldNum", 2},
    {"c_CountFldNum", 3},     {"c_TimeOut", 30}, {"c_FormNum", 1},
};

// --- What the dialog shows for a file, and what OK then stores ---

struct ShownCase {
    // baudIndex and parityIndex are the expected combo selections, -1 for none. dataBitId and
    // stopBitId name the radio button expected checked, and stored is what the file and Settings
    // hold after OK.
    const char* name;
    KeyValues file;
    int baudIndex;
    int parityIndex;
    int dataBitId;
    int stopBitId;
    std::wstring code, count, timeOut, table;
    KeyValues stored;
};

TEST_F(SettingsDialogTest, ShowsTheFileAndOkStoresWhatIsShown) {
    // The first case traces the clamping. Speed 600 is not listed, so index 0 is selected and 300
    // is stored. Parity 7 selects nothing and is stored as -1. Data bits 6 and stop bits 5 fall
    // back to 7 and 1, and table 12 shows as 8. The third case raises a negative table and
    // time-out to 0, while a negative count stays.
    const std::vector<ShownCase> cases = {
        {"values out of the dialog's ranges",
         {{"iComNum", 3},
          {"iBaud", 600},
          {"iParity", 7},
          {"iDataBit", 6},
          {"iStopBit", 5},
          {"c_CodeFldNum", -4},
          {"c_CountFldNum", 12345},
          {"c_TimeOut", 90},
          {"c_FormNum", 12}},
         0,
         -1,
         Ids::kDataBit7Id,
         Ids::kStopBit1Id,
         L"-4",
         L"12345",
         L"90",
         L"8",
         {{"iComNum", 3},
          {"iBaud", 300},
          {"iParity", -1},
          {"iDataBit", 7},
          {"iStopBit", 1},
          {"c_CodeFldNum", -4},
          {"c_CountFldNum", 12345},
          {"c_TimeOut", 90},
          {"c_FormNum", 8}}},
        {"values in range",
         {{"iComNum", 3},
          {"iBaud", 19200},
          {"iParity", 2},
          {"iDataBit", 8},
          {"iStopBit", 2},
          {"c_CodeFldNum", 1},
          {"c_CountFldNum", 2},
          {"c_TimeOut", 0},
          {"c_FormNum", 5}},
         5,
         2,
         Ids::kDataBit8Id,
         Ids::kStopBit2Id,
         L"1",
         L"2",
         L"0",
         L"5",
         {{"iComNum", 3},
          {"iBaud", 19200},
          {"iParity", 2},
          {"iDataBit", 8},
          {"iStopBit", 2},
          {"c_CodeFldNum", 1},
          {"c_CountFldNum", 2},
          {"c_TimeOut", 0},
          {"c_FormNum", 5}}},
        {"negative table and waiting time",
         {{"iComNum", 3},
          {"iBaud", 2400},
          {"iParity", 4},
          {"iDataBit", 7},
          {"iStopBit", 1},
          {"c_CodeFldNum", 0},
          {"c_CountFldNum", -2},
          {"c_TimeOut", -5},
          {"c_FormNum", -3}},
         2,
         4,
         Ids::kDataBit7Id,
         Ids::kStopBit1Id,
         L"0",
         L"-2",
         L"0",
         L"0",
         {{"iComNum", 3},
          {"iBaud", 2400},
          {"iParity", 4},
          {"iDataBit", 7},
          {"iStopBit", 1},
          {"c_CodeFldNum", 0},
          {"c_CountFldNum", -2},
          {"c_TimeOut", 0},
          {"c_FormNum", 0}}},
    };
    // Each case writes its own file and opens a fresh dialog, and SCOPED_TRACE names the failing
    // case.
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareFile(c.file);
        Configure([&](DialogRemote& d) {
            // iComNum 3 is kMappedPort, which the probe finds, so it stays selected.
            EXPECT_EQ(d.Text(Ids::kPortComboBoxId), L"COM3");
            EXPECT_EQ(d.Selected(Ids::kBaudComboBoxId), c.baudIndex);
            EXPECT_EQ(d.Selected(Ids::kParityComboBoxId), c.parityIndex);
            EXPECT_TRUE(d.Checked(c.dataBitId));
            EXPECT_TRUE(d.Checked(c.stopBitId));
            EXPECT_EQ(d.Text(Ids::kBarcodeFieldId), c.code);
            EXPECT_EQ(d.Text(Ids::kQuantityFieldId), c.count);
            EXPECT_EQ(d.Text(Ids::kTimeoutId), c.timeOut);
            EXPECT_EQ(d.Text(Ids::kTableId), c.table);
            d.Press(IDOK);
            EXPECT_TRUE(d.WaitClosed());
        });
        // OK writes the shown values back, the clamped ones included, to both the file and the
        // global Settings.
        EXPECT_EQ(FileKeys(), c.stored);
        EXPECT_EQ(AsKeys(Settings), c.stored);
    }
}

TEST_F(SettingsDialogTest, EditingAndOkWritesAllNineKeys) {
    // Only iBaud is in the file, so finding all nine keys afterwards shows that OK writes every
    // key.
    PrepareFile({{"iBaud", 4800}});
    Configure([](DialogRemote& d) {
        d.SetText(Ids::kPortComboBoxId,
                  L"ab:17");  // the first three characters go, whatever they are
        // Index 5 of the speed list is 19200, as the expected map shows.
        d.Select(Ids::kBaudComboBoxId, 5);
        d.Select(Ids::kParityComboBoxId, 1);
        d.Check(Ids::kDataBit7Id, Ids::kDataBit8Id, Ids::kDataBit8Id);
        d.Check(Ids::kStopBit1Id, Ids::kStopBit2Id, Ids::kStopBit2Id);
        d.SetText(Ids::kBarcodeFieldId, L"3");
        d.SetText(Ids::kQuantityFieldId, L"5");
        d.SetText(Ids::kTimeoutId, L"120");
        d.SetText(Ids::kTableId, L"4");
        d.Press(IDOK);
        EXPECT_TRUE(d.WaitClosed());
    });
    const KeyValues expected = {{"iComNum", 17},      {"iBaud", 19200},   {"iParity", 1},
                                {"iDataBit", 8},      {"iStopBit", 2},    {"c_CodeFldNum", 3},
                                {"c_CountFldNum", 5}, {"c_TimeOut", 120}, {"c_FormNum", 4}};
    EXPECT_EQ(FileKeys(), expected);
    EXPECT_EQ(AsKeys(Settings), expected);
}

TEST_F(SettingsDialogTest, ParityListReadsAsThePortAppliesIt) {
    PrepareFile(kTypicalFile);
    Configure([](DialogRemote& d) {
        // 1 is odd and 2 even on the line.
        const std::vector<std::wstring> labels = {W("НЕТ"), W("НЕЧЕТ"), W("ЧЕТ"), W("МЕТКА"),
                                                  W("ПРОП.")};
        // The labels' order gives the stored parity number, so the file's parity 1 shows the
        // second label.
        EXPECT_EQ(d.Items(Ids::kParityComboBoxId), labels);
        EXPECT_EQ(d.Text(Ids::kParityComboBoxId), W("НЕЧЕТ"));
        d.SetText(Ids::kParityComboBoxId, W("ЧЕТ"));  // typed rather than picked
        d.Press(IDOK);
        EXPECT_TRUE(d.WaitClosed());
    });
    // Typing the third label's text, without changing the selection, stores 2, so the dialog maps
    // the box's text back to an index.
    EXPECT_EQ(Settings.parity, 2);
}

TEST_F(SettingsDialogTest, SpeedTypedIntoTheSpeedBox) {
    struct SpeedCase {
        std::wstring typed;
        int32_t stored;
    };
    // A positive number is taken even when it is not in the list. Text, a negative number, zero or
    // nothing keep the file's 4800.
    const std::vector<SpeedCase> cases = {{L"600", 600}, {L"57600", 57600}, {L"abc", 4800},
                                          {L"-5", 4800}, {L"0", 4800},      {L"", 4800}};
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(ui::WideToUtf8(c.typed));
        PrepareFile(kTypicalFile);
        Configure([&](DialogRemote& d) {
            d.SetText(Ids::kBaudComboBoxId, c.typed);
            d.Press(IDOK);
            EXPECT_TRUE(d.WaitClosed());
        });
        EXPECT_EQ(FileKeys().at("iBaud"), c.stored);
        EXPECT_EQ(Settings.baud, c.stored);
    }
}

TEST_F(SettingsDialogTest, SpinEditsKeepTheirRange) {
    struct SpinCase {
        int id;
        std::wstring typed;
        std::wstring shownAfterLeaving;
        const char* key;
        int32_t stored;
    };
    // The table is clamped to 0..8, and text that is not a number becomes 0. The time-out has a
    // floor of 0 and takes the largest int32, and the barcode and quantity fields keep -7 and
    // 99999 as typed.
    const std::vector<SpinCase> cases = {
        {Ids::kTableId, L"20", L"8", "c_FormNum", 8},
        {Ids::kTableId, L"abc", L"0", "c_FormNum", 0},
        {Ids::kTimeoutId, L"-1", L"0", "c_TimeOut", 0},
        {Ids::kTimeoutId, L"2147483647", L"2147483647", "c_TimeOut", 2147483647},
        {Ids::kBarcodeFieldId, L"-7", L"-7", "c_CodeFldNum", -7},  // no limit
        {Ids::kQuantityFieldId, L"99999", L"99999", "c_CountFldNum", 99999},
    };
    for (const SpinCase& c : cases) {
        SCOPED_TRACE(ui::WideToUtf8(c.typed));
        PrepareFile(kTypicalFile);
        Configure([&](DialogRemote& d) {
            // The spin edits are on the protocol page, which is shown first.
            d.ShowPage(Ids::kPageControlId, SettingsDialog::kProtocolPage);
            d.Focus(c.id);
            d.SetText(c.id, c.typed);
            d.Focus(IDCANCEL);  // the focus leaves the spin edit
            // The range is applied when the focus leaves the edit, so the shown text has already
            // changed before OK.
            EXPECT_EQ(d.Text(c.id), c.shownAfterLeaving);
            d.Press(IDOK);
            EXPECT_TRUE(d.WaitClosed());
        });
        EXPECT_EQ(FileKeys().at(c.key), c.stored);
    }
}

TEST_F(SettingsDialogTest, TypedValueIsRangedAlsoWhenOkIsPressedWithEnter) {
    PrepareFile(kTypicalFile);
    Configure([](DialogRemote& d) {
        d.ShowPage(Ids::kPageControlId, SettingsDialog::kProtocolPage);
        d.Focus(Ids::kTableId);
        d.SetText(Ids::kTableId, L"9");
        // OK comes while the table edit still has the focus, with no focus loss before it, and 9
        // is still stored as the maximum 8.
        d.Press(IDOK);  // the focus is still in the spin edit
        EXPECT_TRUE(d.WaitClosed());
    });
    EXPECT_EQ(Settings.table, 8);
}

TEST_F(SettingsDialogTest, CancelWritesNothingAndLeavesTheSettingsEqualToTheFile) {
    PrepareFile(kTypicalFile);
    const std::string before = FileBytes();
    Settings.baud = 1200;  // held before the dialog opened, not in the file
    Settings.table = 7;
    Configure([](DialogRemote& d) {
        d.Select(Ids::kBaudComboBoxId, 0);
        d.SetText(Ids::kTableId, L"2");
        d.Press(IDCANCEL);
        EXPECT_TRUE(d.WaitClosed());
    });
    EXPECT_EQ(FileBytes(), before);
    // Settings now equals the file rather than the 1200 and 7 set before. The dialog loads the
    // file when it shows, and Cancel does not bring the earlier values back.
    EXPECT_EQ(AsKeys(Settings), kTypicalFile);
}

TEST_F(SettingsDialogTest, FailedWriteIsReportedAndTheDialogClosesWithTheNewValues) {
    PrepareFile(kTypicalFile);
    Configure([&](DialogRemote& d) {
        // From now on the file cannot be written: its folder does not exist.
        SetSettingsFilePath(dir_ + "\\missing\\Driver_.ini");
        // The path changes while the dialog is open, after the values were read from the real
        // file, so only the write on OK fails.
        d.SetText(Ids::kTableId, L"3");
        d.Press(IDOK);
        const auto box = d.AnswerMessageBox();
        ASSERT_TRUE(box.has_value());
        // The report's caption and text are the driver's error strings, and the box shows the stop
        // icon.
        EXPECT_EQ(box->caption, W(kSettingsFileErrorCaption));
        EXPECT_EQ(box->text, W(kSettingsFileErrorText));
        EXPECT_TRUE(box->stopIcon);
        EXPECT_TRUE(d.WaitClosed());
    });
    // The dialog still closes and Settings keeps the new 3, while the real file keeps the 1 it was
    // prepared with.
    EXPECT_EQ(Settings.table, 3);
    EXPECT_EQ(FileKeys().at("c_FormNum"), 1);
}

// --- Layout ---

std::wstring PageCaption(HWND tabs, int page) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    // TCM_GETITEMW copies up to 64 characters of the page's caption into text.
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&item));
    return text;
}

// Where the pages' controls are placed from: the page control's display area.
POINT PageOrigin(HWND tabs) {
    RECT display{};
    GetClientRect(tabs, &display);
    // With FALSE, TCM_ADJUSTRECT shrinks the rectangle to the display area, in the page control's
    // own client coordinates.
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    return {display.left, display.top};
}

// Returns count IDs, starting with first itself and following the dialog's tab order forward.
std::vector<int> TabOrder(const DialogRemote& d, int first, size_t count) {
    std::vector<int> order;
    HWND control = d.Item(first);
    for (size_t i = 0; i < count; ++i) {
        order.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(d.Handle(), control, FALSE);
    }
    return order;
}

TEST_F(SettingsDialogTest, LayoutTextsAndTabOrder) {
    PrepareFile(kTypicalFile);
    Configure([](DialogRemote& d) {
        RECT client{};
        GetClientRect(d.Handle(), &client);
        // The client area is 316 by 323 pixels, and the style has no sizing frame and no minimize
        // or maximize box.
        EXPECT_EQ(client.right, 316);
        EXPECT_EQ(client.bottom, 323);
        EXPECT_EQ((GetWindowLongW(d.Handle(), GWL_STYLE) &
                   (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)),
                  0);

        HWND tabs = d.Item(Ids::kPageControlId);
        EXPECT_EQ(d.CurrentPage(Ids::kPageControlId), SettingsDialog::kComPage);
        EXPECT_EQ(PageCaption(tabs, 0), W("СОМ-порт"));
        EXPECT_EQ(PageCaption(tabs, 0)[0], L'\u0421');  // Cyrillic Es, not Latin C
        EXPECT_EQ(PageCaption(tabs, 1), W("Протокол"));
        EXPECT_EQ(PageCaption(tabs, 2), W("О терминале"));
        // The page control spans the full client width and ends at 285, 6 pixels above the
        // buttons' top at 291.
        EXPECT_EQ(d.Bounds(Ids::kPageControlId).right, 316);
        EXPECT_EQ(d.Bounds(Ids::kPageControlId).bottom, 285);

        const RECT ok = d.Bounds(IDOK);
        const RECT cancel = d.Bounds(IDCANCEL);
        // Both buttons are 75 by 25 with 25 pixels between them. Cancel's right edge is at 311, 5
        // pixels inside the client area.
        EXPECT_EQ((std::vector<LONG>{ok.left, ok.top, ok.right - ok.left, ok.bottom - ok.top}),
                  (std::vector<LONG>{136, 291, 75, 25}));
        EXPECT_EQ((std::vector<LONG>{cancel.left, cancel.top, cancel.right - cancel.left,
                                     cancel.bottom - cancel.top}),
                  (std::vector<LONG>{236, 291, 75, 25}));
        EXPECT_EQ(d.Text(IDCANCEL), W("Отмена"));

        const std::vector<std::wstring> speeds = {L"300",  L"1200", L"2400",
                                                  L"4800", L"9600", L"19200"};
        EXPECT_EQ(d.Items(Ids::kBaudComboBoxId), speeds);
        EXPECT_EQ(d.Text(Ids::kDataBit7Id) + d.Text(Ids::kDataBit8Id), L"78");
        EXPECT_EQ(d.Text(Ids::kStopBit1Id) + d.Text(Ids::kStopBit2Id), L"12");

        struct Place {
            int id;
            LONG left, top, width;
        };
        const POINT origin = PageOrigin(tabs);
        // Positions are taken relative to the page origin, and a width of 0 skips the width check.
        auto expectPlace = [&](const Place& p) {
            SCOPED_TRACE(p.id);
            const RECT r = d.Bounds(p.id);
            EXPECT_EQ(r.left - origin.x, p.left);
            EXPECT_EQ(r.top - origin.y, p.top);
            if (p.width) {
                EXPECT_EQ(r.right - r.left, p.width);
            }
        };
        for (const Place& p :
             {Place{Ids::kPortComboBoxId, 144, 8, 121}, Place{Ids::kBaudComboBoxId, 144, 40, 121},
              Place{Ids::kParityComboBoxId, 144, 72, 121}})
            expectPlace(p);
        // Tab from the port box reaches the speed box and then the parity box.
        EXPECT_EQ(TabOrder(d, Ids::kPortComboBoxId, 3),
                  (std::vector<int>{Ids::kPortComboBoxId, Ids::kBaudComboBoxId, Ids::kParityComboBoxId}));
        // The table edit is hidden while the COM page shows. The COM page's controls hide in turn
        // when the protocol page shows.
        EXPECT_FALSE(d.Visible(Ids::kTableId));

        d.ShowPage(Ids::kPageControlId, SettingsDialog::kProtocolPage);
        EXPECT_TRUE(d.Visible(Ids::kTableId));
        EXPECT_FALSE(d.Visible(Ids::kPortComboBoxId));
        // A spin edit's width holds its edit and its up-down.
        for (const Place& p :
             {Place{Ids::kBarcodeFieldId, 144, 66, 0}, Place{Ids::kQuantityFieldId, 144, 90, 0},
              Place{Ids::kTableId, 152, 17, 0}, Place{Ids::kTimeoutId, 144, 128, 0}})
            expectPlace(p);
        EXPECT_EQ(TabOrder(d, Ids::kBarcodeFieldId, 4),
                  (std::vector<int>{Ids::kBarcodeFieldId, Ids::kQuantityFieldId, Ids::kTableId,
                                    Ids::kTimeoutId}));

        d.ShowPage(Ids::kPageControlId, SettingsDialog::kAboutPage);
        EXPECT_TRUE(d.Visible(Ids::kImageId));
        EXPECT_EQ(d.Text(Ids::kHeadingId), W("Описание"));
        d.Press(IDCANCEL);
    });
}

TEST_F(SettingsDialogTest, ScreenshotOfEachPage) {
    PrepareFile(kTypicalFile);
    // The screenshot folder is passed through WinePath and created if needed.
    const std::string dir = WinePath<char>(PDT_SCREENSHOT_DIR);
    CreateDirectoryA(dir.c_str(), nullptr);
    Configure([&](DialogRemote& d) {
        for (int page = 0; page < SettingsDialog::kPageCount; ++page) {
            d.ShowPage(Ids::kPageControlId, page);
            // File names number the pages from 1, so page index 0 writes
            // settings_dialog_page1.png.
            const std::string file =
                dir + "\\settings_dialog_page" + std::to_string(page + 1) + ".png";
            d.Screenshot(file);
            EXPECT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
        }
        d.Press(IDCANCEL);
    });
}

TEST_F(SettingsDialogTest, OpensCentredThenWhereTheUserLeftIt) {
    const std::wstring key = std::wstring(ui::kPlacementRoot) + L"\\SettingsDialog";
    // The stored placement lives under this key, so deleting it leaves the first opening with no
    // saved position.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    PrepareFile(kTypicalFile);
    Configure([](DialogRemote& d) {
        RECT frame{};
        GetWindowRect(d.Handle(), &frame);
        // With no stored placement, the frame's centre is within 1 pixel of the screen's centre.
        EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
        EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
        SetWindowPos(d.Handle(), nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // The page is changed too, to show that the position is kept but the page is not.
        d.ShowPage(Ids::kPageControlId, SettingsDialog::kAboutPage);
        d.Press(IDCANCEL);
        EXPECT_TRUE(d.WaitClosed());
    });
    Configure([](DialogRemote& d) {
        RECT frame{};
        GetWindowRect(d.Handle(), &frame);
        // The second opening takes the position left by the first, yet starts on the COM page.
        EXPECT_EQ(frame.left, 100);
        EXPECT_EQ(frame.top, 80);
        EXPECT_EQ(d.CurrentPage(Ids::kPageControlId), SettingsDialog::kComPage);
        d.Press(IDCANCEL);
    });
    // The key is removed again, so other tests and later runs start centred.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// --- The port list ---

// Another program holding a COM port open until it is destroyed.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        // Both pipes are created inheritable, and the parent's ends lose the flag below, so the
        // child inherits only its read end of input and its write end of output.
        CreatePipe(&childInput, &input_, &inherit, 0);
        CreatePipe(&output_, &childOutput, &inherit, 0);
        // Had the child inherited input_ too, closing it in the destructor would not end the
        // child's input.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string command = "\"" + WinePath<char>(PDT_PORT_HOLDER) + "\" " + std::to_string(port);
        PROCESS_INFORMATION process{};
        // If the process cannot start, process_ stays null and Answer() stays empty, which the
        // tests' ASSERT on "held" catches.
        if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            process_ = process.hProcess;
            CloseHandle(process.hThread);
        }
        // The parent's copies of the child's ends are closed, so a child that exits ends the read
        // loop instead of leaving it waiting.
        CloseHandle(childInput);
        CloseHandle(childOutput);
        // Its first line says whether it holds the port.
        char c = 0;
        DWORD read = 0;
        // Reads one character at a time until a newline, the end of output or a failed read; the
        // newline is not kept.
        while (process_ && ReadFile(output_, &c, 1, &read, nullptr) && read == 1 && c != '\n')
            answer_ += c;
    }
    ~PortHolder() {
        CloseHandle(input_);  // its input ends: it lets the port go and exits
        if (process_) {
            // Waits at most 10 s for the child to exit.
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        CloseHandle(output_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    const std::string& Answer() const { return answer_; }

  private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
    std::string answer_;
};

// A library of the system is looked for in the system directory only: a
// file of that name in the program's folder, which LoadLibrary would take,
// is never loaded (the decoy marks its loading), and comctl32 comes from the
// system directory.
TEST(SystemLibrary, ComesFromTheSystemDirectoryOnly) {
    wchar_t self[MAX_PATH] = {};
    const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    // The decoy goes beside this test program, in the folder LoadLibraryW searches first.
    const std::wstring decoy = path.substr(0, path.find_last_of(L'\\') + 1) + L"pdt_decoy.dll";
    const std::wstring marker = decoy + L".loaded";
    ASSERT_TRUE(CopyFileW(WinePath(PDT_DECOY_LIBRARY).c_str(), decoy.c_str(), FALSE));
    // A marker left by an earlier run would make the first check fail.
    DeleteFileW(marker.c_str());

    // LoadSystemLibrary does not find pdt_decoy.dll at all, and the missing marker shows that the
    // copy beside the program was never loaded.
    EXPECT_EQ(ui::LoadSystemLibrary(L"pdt_decoy.dll"), nullptr);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(LoadLibraryW(L"pdt_decoy.dll"), nullptr);  // the decoy refuses to load...
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);  // ...once found

    HMODULE comctl = ui::LoadSystemLibrary(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    wchar_t system[MAX_PATH] = {}, loaded[MAX_PATH] = {};
    const std::wstring systemDirectory(system, GetSystemDirectoryW(system, MAX_PATH));
    const std::wstring loadedFrom(loaded, GetModuleFileNameW(comctl, loaded, MAX_PATH));
    const std::wstring folder = loadedFrom.substr(0, loadedFrom.find_last_of(L'\\'));
    // The folder comctl32 was loaded from is compared with the system directory, ignoring case.
    EXPECT_EQ(CompareStringOrdinal(folder.c_str(), -1, systemDirectory.c_str(), -1, TRUE),
              CSTR_EQUAL)
        << ui::WideToUtf8(loadedFrom);
    FreeLibrary(comctl);
    DeleteFileW(marker.c_str());
    DeleteFileW(decoy.c_str());
}

TEST(ComPortProbe, DeviceNamesAndPresence) {
    EXPECT_EQ(serial::DevicePath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(serial::DevicePath("COM12"), "\\\\.\\COM12");
    // Port 0 is never present, and kMissingPort lies above the ports Wine maps.
    EXPECT_FALSE(ComPortPresent(0));
    EXPECT_TRUE(ComPortPresent(kMappedPort));
    EXPECT_FALSE(ComPortPresent(kMissingPort));
    // The probe lets the port go again: it can be opened right after.
    EXPECT_TRUE(ComPortPresent(kMappedPort));
}

TEST(ComPortProbe, PortHeldByAnotherProgramIsPresent) {
    const PortHolder holder(kHeldPort);
    ASSERT_EQ(holder.Answer(), "held");
    // A port that another program holds open still counts as present.
    EXPECT_TRUE(ComPortPresent(kHeldPort));
}

TEST_F(SettingsDialogTest, ListsThePortsFoundAndSelectsTheFirstWhenTheConfiguredOneIsMissing) {
    const PortHolder holder(kHeldPort);
    ASSERT_EQ(holder.Answer(), "held");
    KeyValues file = kTypicalFile;
    // The configured port is the missing one, so the dialog cannot select it.
    file["iComNum"] = kMissingPort;
    PrepareFile(file);
    std::wstring first;
    Configure([&](DialogRemote& d) {
        const std::vector<std::wstring> ports = d.Items(Ids::kPortComboBoxId);
        auto listed = [&](int n) {
            return std::find(ports.begin(), ports.end(), L"COM" + std::to_wstring(n)) !=
                   ports.end();
        };
        EXPECT_TRUE(listed(kMappedPort));
        EXPECT_TRUE(listed(kHeldPort));
        EXPECT_FALSE(listed(kMissingPort));
        EXPECT_TRUE(d.Enabled(Ids::kPortComboBoxId));
        ASSERT_FALSE(ports.empty());
        first = ports.front();
        // With the configured port not found, the first listed port is selected and shown.
        EXPECT_EQ(d.Selected(Ids::kPortComboBoxId), 0);
        EXPECT_EQ(d.Text(Ids::kPortComboBoxId), first);
        d.Press(IDOK);
        EXPECT_TRUE(d.WaitClosed());
    });
    ASSERT_GT(first.size(), 3u);
    // OK stores the number after the first three characters of the first entry, so "COM3" gives 3.
    EXPECT_EQ(Settings.portNumber, std::stoi(first.substr(3)));
    EXPECT_EQ(FileKeys().at("iComNum"), Settings.portNumber);
}

// Wine always maps the machine's own serial devices (/dev/ttyS*) to COM
// ports, so a machine without any port cannot be had under it; the dialog is
// given a probe that finds none instead.
TEST_F(SettingsDialogTest, NoPortFoundLeavesThePortBoxEmptyAndOkKeepsTheDialogOpen) {
    PrepareFile(kTypicalFile);
    // A probe that finds no port, given to the dialog directly instead of through Configure.
    SettingsDialog form([](int) { return false; });
    RunWithScript([&] { form.ShowModal(); }, kCaption,
                  [&](DialogRemote& d) {
                      WaitForValues(d);
                      // Once nothing is found, the configured port is no longer shown.
                      ASSERT_TRUE(WaitUntil([&] { return d.Text(Ids::kPortComboBoxId).empty(); }));
                      EXPECT_TRUE(d.Items(Ids::kPortComboBoxId).empty());
                      EXPECT_EQ(d.Text(Ids::kPortComboBoxId), L"");
                      EXPECT_FALSE(d.Enabled(Ids::kPortComboBoxId));
                      d.SetText(Ids::kTableId, L"5");
                      d.Press(IDOK);
                      const auto report = d.AnswerMessageBox();
                      ASSERT_TRUE(report.has_value());
                      // The report quotes the empty port name, and the dialog stays open instead
                      // of closing.
                      EXPECT_NE(report->text.find(L"''"), std::wstring::npos)
                          << ui::WideToUtf8(report->text);
                      EXPECT_TRUE(d.Open());
                      d.Press(IDCANCEL);
                      EXPECT_TRUE(d.WaitClosed());
                  });
    EXPECT_EQ(AsKeys(Settings), kTypicalFile);  // nothing taken back, nothing written
    EXPECT_EQ(FileKeys(), kTypicalFile);
}

// The ports are probed after the values are shown; OK pressed while a slow
// port holds the probe up closes the dialog with the values shown, which are
// the file's, and nothing else.
TEST_F(SettingsDialogTest, OkWhileThePortsAreProbedStoresWhatIsShown) {
    PrepareFile(kTypicalFile);
    // Manual-reset events, unset at first. probing tells the script that the probe has reached
    // port 2, and release lets the probe go on.
    const HANDLE probing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Port 2 answers only once OK has been pressed, like a Bluetooth port that
    // takes its time; the dialog handles the click after that answer. Meanwhile
    // the test may look at the dialog: messages sent from another thread are
    // answered, posted ones (the click) wait.
    SettingsDialog form([&](int port) {
        if (port == 2) {
            SetEvent(probing);
            // Waits for release up to 30 s at a time and, meanwhile, answers messages sent from
            // other threads, so the script's reads are served. Posted messages, the OK click among
            // them, stay queued until the probe returns.
            while (MsgWaitForMultipleObjects(1, &release, FALSE, 30000, QS_SENDMESSAGE) ==
                   WAIT_OBJECT_0 + 1) {
                MSG message;
                // PM_QS_SENDMESSAGE handles the pending sent messages and removes nothing from the
                // posted queue.
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            }
        }
        return port == kMappedPort;
    });
    RunWithScript([&] { form.ShowModal(); }, kCaption, [&](DialogRemote& d) {
        // Once port 2 is being probed, the values are shown but the port box is still disabled.
        ASSERT_EQ(WaitForSingleObject(probing, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(d.Text(Ids::kTableId), L"1");
        EXPECT_EQ(d.Text(Ids::kTimeoutId), L"30");
        EXPECT_EQ(d.Text(Ids::kPortComboBoxId), L"COM3");
        EXPECT_FALSE(d.Enabled(Ids::kPortComboBoxId));
        d.Press(IDOK);
        // Release comes after the press, so the click is already queued while the probe still
        // runs.
        SetEvent(release);
        EXPECT_TRUE(d.WaitClosed());
    });
    SetEvent(release);
    CloseHandle(probing);
    CloseHandle(release);
    // The stored values are the file's own, so neither the probe nor the click changed what OK
    // wrote.
    EXPECT_EQ(FileKeys(), kTypicalFile);
    EXPECT_EQ(AsKeys(Settings), kTypicalFile);
}

}  // namespace
}  // namespace pdt::testing
