// PDT.dll end to end under Wine: a host that knows only the contract loads the
// DLL, calls InitDll and ReceiveData through the pointers it reads, while the
// simulated terminal sits on a pty mapped to a COM port and the autopilot
// works the reception dialog like a user.
//
// Peers (see CMakeLists.txt): COM3 data/normal.csv, COM4 data/bad_quantity.csv,
// COM5 data/duplicates.csv, COM6 500 generated records paced at 9600 baud,
// COM7 1500 generated records at full speed. COM42 is mapped to nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_checks.h"
#include "process_figures.h"
#include "support/watchdog.h"

namespace pdt::testing {
namespace {

using namespace pdthost;

constexpr int kNormalPort = 3;
constexpr int kBadQuantityPort = 4;
constexpr int kDuplicatesPort = 5;
constexpr int kPacedPort = 6;
constexpr int kLargePort = 7;
constexpr int kMissingPort = 42;
constexpr int kPacedRecords = 500;
constexpr int kLargeRecords = 1500;

// The DLL as loaded for the scenarios on one port. The DLL reads its settings
// when it is loaded, so each port gets its own copy of the file. All copies are
// loaded before the first download and kept until the process ends: under
// Wine 8 a DLL with thread-local storage (every MinGW DLL) loaded after serial
// waits can hang Wine's loader for good (tests/wine/README.md). Hosts load
// PDT.dll once, at start, as well.
const int kAllPorts[] = {kNormalPort, kBadQuantityPort, kDuplicatesPort,
                         kPacedPort,  kLargePort,       kMissingPort};

std::map<int, PdtLibrary*>& LoadedCopies() {
    static std::map<int, PdtLibrary*> copies;
    return copies;
}

class DriverCopies : public ::testing::Environment {
  public:
    void SetUp() override {
        for (int port : kAllPorts) {
            WriteSettingsFile(TerminalSettings(port));
            const std::wstring copy = CopyOfDll(port);
            ScopedCrumb wait(Crumb::kWait, "LoadLibrary " + Utf8(copy));
            LoadedCopies()[port] = new PdtLibrary(copy);
        }
    }
};
const auto* const kDriverCopies = ::testing::AddGlobalTestEnvironment(new DriverCopies);

// The copy for one port, InitDll called again as a host may.
struct PortDriver {
    explicit PortDriver(int port) : library(LoadedCopies().at(port)) { library->InitDll(); }
    PdtLibrary* library;
};

TEST(DriverEndToEnd, FullDownloadReturnsTheExactArray) {
    const auto expected = ExpectedFromCsv(TestDataPath("normal.csv"));
    PortDriver driver(kNormalPort);
    Outcome received;
    ReceiveChecked(*driver.library,
                   {WaitRecords(static_cast<int>(expected.size())), Press(Button::Ok)}, received);
    EXPECT_TRUE(received.report.errorBoxes.empty());
    EXPECT_EQ(Decode(received.value), expected);
}

HWND FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread, &info);
    return info.hwndFocus;
}

// The dialog opens with Cancel focused, the first control in tab order, and
// Enter in the memo is a new line there, after the log, which stays whole: a
// stray Enter never ends the reading with OK (only OK does), nor wipes the log.
TEST(DriverEndToEnd, CancelHasTheFocusAndEnterInTheMemoIsANewLine) {
    PortDriver driver(kNormalPort);
    const DWORD uiThread = GetCurrentThreadId();
    HWND cancel = nullptr, focusedAtOpen = nullptr, memo = nullptr, focusedLater = nullptr;
    LRESULT linesBefore = 0, linesAfter = 0;
    bool openAfterEnter = false;
    std::wstring memoAfterEnter;
    Outcome received;
    ReceiveChecked(*driver.library,
                   {WaitDialog(), Inspect([&](HWND dialog) {
                        cancel = FindWindowExW(dialog, nullptr, L"Button", L"Отмена");
                        focusedAtOpen = FocusOf(uiThread);
                    }),
                    WaitRecords(5), Inspect([&](HWND dialog) {
                        memo = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
                        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(memo), TRUE);
                        focusedLater = FocusOf(uiThread);
                        linesBefore = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
                        PostMessageW(memo, WM_KEYDOWN, VK_RETURN, 1);
                        PostMessageW(memo, WM_KEYUP, VK_RETURN, 1 | (3u << 30));
                        for (int i = 0; i < 500 && linesAfter <= linesBefore && IsWindow(memo);
                             ++i) {
                            Sleep(10);
                            linesAfter = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
                        }
                        openAfterEnter = IsWindowVisible(dialog) != FALSE;
                        std::wstring text(1 << 16, L'\0');
                        text.resize(static_cast<size_t>(SendMessageW(
                            memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
                        memoAfterEnter = text;
                    }),
                    Press(Button::Ok)},
                   received, 15000);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(focusedAtOpen, cancel);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(focusedLater, memo);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(linesAfter, linesBefore + 1) << "Enter made no new line in the memo";
    EXPECT_EQ(CountRecordLines(memoAfterEnter), 5) << Utf8(memoAfterEnter);
    EXPECT_EQ(Decode(received.value).size(), 5u);
}

// Every way of leaving without OK leaves the host's variant exactly as passed,
// also when records were received.
TEST(DriverEndToEnd, LeavingWithoutOkLeavesTheVariantUntouched) {
    const std::pair<const char*, Step> exits[] = {
        {"Cancel button", Press(Button::Cancel)},
        {"close box", CloseBox()},
        {"Escape", Key(VK_ESCAPE)},
    };
    PortDriver driver(kNormalPort);
    for (const auto& [name, exit] : exits) {
        SCOPED_TRACE(name);
        Outcome received;
        ReceiveChecked(*driver.library, {WaitRecords(5), exit}, received);
        EXPECT_TRUE(received.Untouched());
    }
}

TEST(DriverEndToEnd, MissingPortIsReportedAndOkLeavesTheVariantUntouched) {
    PortDriver driver(kMissingPort);
    Outcome received;
    ReceiveChecked(*driver.library,
                   {WaitErrors(1), Press(Button::Request), WaitErrors(2), Press(Button::Ok)},
                   received);
    ASSERT_EQ(received.report.errorBoxes.size(), 2u);
    EXPECT_EQ(received.report.errorBoxes[0], L"Ошибка при обращении к терминалу: Can't open COM42");
    EXPECT_EQ(received.report.errorBoxes[1], L"Связь с терминалом не установлена!");
    EXPECT_TRUE(received.Untouched());
}

TEST(DriverEndToEnd, PortHeldByAnotherOwnerFailsThenWorksOnceReleased) {
    PortDriver driver(kNormalPort);
    HANDLE held = CreateFileW(L"\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFileW(L"\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
        CloseHandle(held);
        GTEST_SKIP() << "this system does not keep a COM port exclusive to its first opener";
    }
    Outcome refused;
    ReceiveChecked(*driver.library, {WaitErrors(1), Press(Button::Ok)}, refused);
    CloseHandle(held);
    ASSERT_EQ(refused.report.errorBoxes.size(), 1u);
    EXPECT_EQ(refused.report.errorBoxes[0], L"Ошибка при обращении к терминалу: Can't open COM3");
    EXPECT_TRUE(refused.Untouched());

    Outcome accepted;
    ReceiveChecked(*driver.library, {WaitRecords(5), Press(Button::Ok)}, accepted);
    EXPECT_EQ(Decode(accepted.value).size(), 5u);
}

// OK half-way returns the records so far; the next reading reads them all.
TEST(DriverEndToEnd, OkHalfWayReturnsTheRecordsSoFar) {
    const auto all = GeneratedPairs(kPacedRecords);
    PortDriver driver(kPacedPort);
    Outcome received;
    ReceiveChecked(*driver.library, {WaitRecords(3), Press(Button::Ok)}, received);
    const auto got = Decode(received.value);
    ASSERT_GE(got.size(), 3u);
    ASSERT_LT(got.size(), all.size());
    EXPECT_EQ(got, std::vector<Pair>(all.begin(), all.begin() + got.size()));

    // The next reading, at once, while the rest of the frame the terminal was
    // sending may still be on its way: it starts clean and reads every record.
    Outcome again;
    ReceiveChecked(*driver.library, {WaitRecords(kPacedRecords), Press(Button::Ok)}, again, 120000);
    EXPECT_EQ(Decode(again.value), all);
}

// The barcodes of the record lines ("Запись: barcode; quantity") of a log.
std::vector<std::wstring> RecordBarcodes(const std::wstring& memo) {
    const std::wstring label = L"Запись: ";
    std::vector<std::wstring> barcodes;
    for (size_t at = memo.find(label); at != std::wstring::npos; at = memo.find(label, at + 1)) {
        const size_t start = at + label.size();
        barcodes.push_back(memo.substr(start, memo.find(L"; ", start) - start));
    }
    return barcodes;
}

// "Запрос" after a finished reading runs the exchange again: the log starts
// over and the result holds the second run's records only. (A restart in the
// middle of a transfer depends on the terminal: bytes still in flight end
// the new exchange, as the protocol has it.)
TEST(DriverEndToEnd, RequestRestartsTheExchangeWithAClearedLog) {
    const auto expected = ExpectedFromCsv(TestDataPath("normal.csv"));
    const int count = static_cast<int>(expected.size());
    PortDriver driver(kNormalPort);
    std::wstring memoAfterRestart;
    Outcome received;
    ReceiveChecked(*driver.library,
                   {WaitRecords(count), Press(Button::Request), WaitQuiet(300), WaitRecords(count),
                    Inspect([&](HWND dialog) {
                        HWND memo = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
                        std::wstring text(1 << 16, L'\0');
                        const LRESULT length = SendMessageW(memo, WM_GETTEXT, text.size(),
                                                            reinterpret_cast<LPARAM>(text.data()));
                        memoAfterRestart = text.substr(0, static_cast<size_t>(length));
                    }),
                    Press(Button::Ok)},
                   received);
    // Each record once, in table order: nothing of the first run is left.
    const std::vector<std::wstring> shown = RecordBarcodes(memoAfterRestart);
    ASSERT_EQ(shown.size(), expected.size()) << Utf8(memoAfterRestart);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], expected[i].first) << i;
    EXPECT_EQ(Decode(received.value), expected);
}

TEST(DriverEndToEnd, DuplicateBarcodesKeepTheirOwnQuantities) {
    PortDriver driver(kDuplicatesPort);
    Outcome received;
    ReceiveChecked(*driver.library, {WaitRecords(3), Press(Button::Ok)}, received);
    EXPECT_EQ(Decode(received.value), (std::vector<Pair>{{L"A1", 5}, {L"a1", 9}, {L"A1", 3}}));
}

// UTF-8 text as the log stores it.
std::string Cp1251(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                        static_cast<int>(utf8.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    std::string bytes(wide.size(), '\0');
    bytes.resize(static_cast<size_t>(WideCharToMultiByte(1251, 0, wide.data(),
                                                         static_cast<int>(wide.size()),
                                                         bytes.data(),
                                                         static_cast<int>(bytes.size()), nullptr,
                                                         nullptr)));
    return bytes;
}

std::string ReadLogFile() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path = path.substr(0, path.rfind(L'.')) + L".LOG";
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DriverEndToEnd, NonIntegerQuantityGivesNullAndALogLine) {
    PortDriver driver(kBadQuantityPort);
    Outcome received;
    ReceiveChecked(*driver.library, {WaitRecords(3), Press(Button::Ok)}, received);
    EXPECT_EQ(V_VT(&received.value), VT_NULL);
    // One level-2 line naming record 2 and its text, in code page 1251
    // whatever this process's code page is.
    const std::string log = ReadLogFile();
    const size_t at = log.rfind("\"x5\"");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', at) + 1;
    const std::string line = log.substr(lineStart, log.find('\r', at) - lineStart);
    EXPECT_EQ(line.substr(0, 2), "? ") << line;
    EXPECT_TRUE(line.ends_with(Cp1251("Запись 2: количество не является целым числом: \"x5\"")))
        << line;
}

TEST(DriverEndToEnd, TwoInitDllCallsReturnTheSameAddressLeadingToTheNewObject) {
    PortDriver driver(kNormalPort);
    void** first = driver.library->InitDll();
    void* firstObject = *first;
    void** second = driver.library->InitDll();
    EXPECT_EQ(first, second);
    EXPECT_NE(*second, firstObject);
    EXPECT_EQ(*static_cast<void**>(*second), *static_cast<void**>(firstObject))
        << "both objects share the one table";
    Outcome received;
    ReceiveChecked(*driver.library, {WaitRecords(5), Press(Button::Ok)}, received);
    EXPECT_EQ(Decode(received.value).size(), 5u);
}

// ---- A host that calls the driver while a reading runs ----

// Every dialog of this process but `keep`, while it runs: each is counted and
// cancelled at once, so a call that should have been refused shows up here
// instead of hanging the test.
class StrayDialogs {
  public:
    explicit StrayDialogs(HWND keep) : keep_(keep), thread_([this] { Watch(); }) {}
    ~StrayDialogs() {
        stop_ = true;
        thread_.join();
    }
    int Count() const { return count_; }

  private:
    struct Search {
        HWND keep;
        std::vector<HWND> found;
    };
    static BOOL CALLBACK Collect(HWND window, LPARAM param) {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (process == GetCurrentProcessId() && window != search->keep &&
            std::wstring(name) == L"#32770" && IsWindowVisible(window))
            search->found.push_back(window);
        return TRUE;
    }
    void Watch() {
        std::vector<HWND> seen;
        while (!stop_) {
            Search search{keep_, {}};
            EnumWindows(&Collect, reinterpret_cast<LPARAM>(&search));
            for (HWND window : search.found) {
                if (std::find(seen.begin(), seen.end(), window) == seen.end()) {
                    seen.push_back(window);
                    ++count_;
                }
                PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            }
            Sleep(20);
        }
    }

    HWND keep_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// What the calls made during a reading did.
struct NestedCalls {
    bool made = false;
    bool variantUntouched = false;
    int strayDialogs = 0;
};

// Configure, then ReceiveData with a marked variant, as a misbehaving host
// makes them while the reception dialog `reading` is open.
void CallDuringTheReading(const PdtLibrary& library, HWND reading, NestedCalls& calls) {
    const StrayDialogs strays(reading);
    library.Configure();
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = kMarker;
    library.ReceiveData(&value);
    calls.variantUntouched = V_VT(&value) == VT_I4 && V_I4(&value) == kMarker;
    VariantClear(&value);
    calls.strayDialogs = strays.Count();
    calls.made = true;
}

// A host timer, on the thread that called ReceiveData: the reception dialog's
// message loop dispatches it.
struct TimerCall {
    static inline const PdtLibrary* library = nullptr;
    static inline HWND reading = nullptr;
    static inline NestedCalls* calls = nullptr;
    static inline HANDLE done = nullptr;
    static inline std::atomic<bool> armed{false};

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!armed.exchange(false)) return;
        CallDuringTheReading(*library, reading, *calls);
        SetEvent(done);
    }
};

// Configure and ReceiveData called while a reading runs, from a host timer
// or from another thread, return at once with nothing shown and the variant
// as passed, and the log says so; the reading itself goes on undisturbed.
TEST(DriverMisuse, CallsWhileAReadingRunsAreRefused) {
    enum class From { kTimer, kOtherThread };
    const std::pair<const char*, From> cases[] = {{"a host timer", From::kTimer},
                                                  {"another thread", From::kOtherThread}};
    PortDriver driver(kNormalPort);
    for (const auto& [name, from] : cases) {
        SCOPED_TRACE(name);
        const size_t logBefore = ReadLogFile().size();
        NestedCalls calls;
        TimerCall::library = driver.library;
        TimerCall::calls = &calls;
        TimerCall::done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &TimerCall::Tick);
        Outcome received;
        ReceiveChecked(*driver.library,
                       {WaitRecords(2), Inspect([&, from = from](HWND dialog) {
                            if (from == From::kOtherThread) {
                                CallDuringTheReading(*driver.library, dialog, calls);
                                return;
                            }
                            TimerCall::reading = dialog;
                            TimerCall::armed = true;
                            WaitForSingleObject(TimerCall::done, 30000);
                        }),
                        WaitRecords(5), Press(Button::Ok)},
                       received);
        KillTimer(nullptr, timer);
        CloseHandle(TimerCall::done);
        ASSERT_TRUE(calls.made);
        EXPECT_TRUE(calls.variantUntouched);
        EXPECT_EQ(calls.strayDialogs, 0) << "a refused call showed a dialog";
        EXPECT_TRUE(received.report.errorBoxes.empty()) << Describe(received.report);
        EXPECT_EQ(Decode(received.value).size(), 5u);
        // One level-2 line for the burst, when the reading has ended, naming
        // the reading and each refused call (in code page 1251, the log's).
        const std::string log = ReadLogFile().substr(logBefore);
        const std::string burst =
            Cp1251("Во время ReceiveData отклонено вызовов: 2 (Configure 1, ReceiveData 1)");
        const size_t at = log.find(burst);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(burst, at + 1), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.rfind('\n', at) + 1, 2), "? ") << log;
    }
}

// InitDll from many threads at once: each call makes its object, all return
// the one address, and the driver it leads to works.
TEST(DriverMisuse, InitDllFromManyThreadsAtOnce) {
    PortDriver driver(kNormalPort);
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 500;
    void** const expected = driver.library->CallInitDll();
    std::atomic<int> ready{0};
    std::atomic<int> wrongAddresses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kCallsEach; ++i)
                if (driver.library->CallInitDll() != expected) ++wrongAddresses;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongAddresses, 0);
    driver.library->InitDll();
    Outcome received;
    ReceiveChecked(*driver.library, {WaitRecords(5), Press(Button::Ok)}, received);
    EXPECT_EQ(Decode(received.value).size(), 5u);
}

// The memo holds a long download past the edit control's default 32,767
// characters and keeps the newest line in view.
TEST(DriverEndToEnd, LongDownloadStaysWholeInTheLog) {
    const auto all = GeneratedPairs(kLargeRecords);
    PortDriver driver(kLargePort);
    int firstVisibleLine = 0, lineCount = 0, visibleLines = 0;
    Outcome received;
    ReceiveChecked(*driver.library,
                   {WaitRecords(kLargeRecords), Inspect([&](HWND dialog) {
                        HWND memo = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
                        firstVisibleLine =
                            static_cast<int>(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0));
                        lineCount = static_cast<int>(SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
                        RECT area{};
                        SendMessageW(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
                        visibleLines = (area.bottom - area.top) / 11;
                    }),
                    Press(Button::Ok)},
                   received, 180000);
    EXPECT_GT(received.report.memo.size(), 32767u);
    EXPECT_NE(received.report.memo.find(L"Запись: " + all.back().first), std::wstring::npos);
    EXPECT_GE(firstVisibleLine + visibleLines, lineCount - 2)
        << "first visible " << firstVisibleLine << " of " << lineCount;
    EXPECT_EQ(Decode(received.value), all);
}

TEST(DriverEndToEnd, TenReadingsLeaveNoHandleOrThreadBehind) {
    PortDriver driver(kNormalPort);
    const std::vector<Step> plan = {WaitRecords(5), Press(Button::Ok)};
    {
        Outcome warmUp;  // first use loads what stays loaded (GDI, registry)
        ReceiveChecked(*driver.library, plan, warmUp);
    }
    const int threads = pdthost::CountThreads();
    const DWORD handles = pdthost::CountOpenHandles();
    for (int i = 0; i < 10; ++i) {
        Outcome received;
        ReceiveChecked(*driver.library, plan, received);
        ASSERT_EQ(Decode(received.value).size(), 5u) << "reading " << i;
    }
    EXPECT_EQ(pdthost::CountThreads(), threads);
    EXPECT_EQ(pdthost::CountOpenHandles(), handles);
}

// The dialog's designed layout, and the position it remembers per user.
TEST(DriverEndToEnd, DialogLayoutAndRememberedPosition) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Zebex\\PDT\\Placement\\ReceiveDialog");
    PortDriver driver(kNormalPort);
    RECT frame{}, client{}, ok{}, cancel{}, request{}, memo{};
    auto measure = [&](HWND dialog) {
        GetWindowRect(dialog, &frame);
        GetClientRect(dialog, &client);
        auto place = [&](const wchar_t* cls, const wchar_t* text, RECT& rect) {
            HWND child = FindWindowExW(dialog, nullptr, cls, text);
            GetWindowRect(child, &rect);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        };
        place(L"Button", L"OK", ok);
        place(L"Button", L"Отмена", cancel);
        place(L"Button", L"Запрос", request);
        place(L"Edit", nullptr, memo);
    };
    Outcome first;
    ReceiveChecked(*driver.library,
                   {WaitDialog(), Inspect(measure), Inspect([](HWND dialog) {
                        SetWindowPos(dialog, nullptr, 300, 222, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                    }),
                    Press(Button::Cancel)},
                   first);
    EXPECT_EQ(frame.left, 210);
    EXPECT_EQ(frame.top, 160);
    EXPECT_EQ(client.right, 347);
    EXPECT_EQ(client.bottom, 235);
    EXPECT_EQ(std::make_pair(ok.left, ok.top), std::make_pair(184L, 200L));
    EXPECT_EQ(std::make_pair(cancel.left, cancel.top), std::make_pair(264L, 200L));
    EXPECT_EQ(std::make_pair(request.left, request.top), std::make_pair(8L, 200L));
    EXPECT_EQ(std::make_pair(ok.right - ok.left, ok.bottom - ok.top), std::make_pair(75L, 25L));
    EXPECT_EQ(std::make_pair(memo.right - memo.left, memo.bottom - memo.top),
              std::make_pair(347L, 193L));

    Outcome second;
    ReceiveChecked(*driver.library, {WaitDialog(), Inspect(measure), Press(Button::Cancel)},
                   second);
    EXPECT_EQ(frame.left, 300);
    EXPECT_EQ(frame.top, 222);
}

}  // namespace
}  // namespace pdt::testing
