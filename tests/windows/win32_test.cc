// The Win32 parts under wine: the context thread, the window of the window record, the local
// application-data folder, the opener's Windows hooks and the start at sign-in. Needs an X display
// (run under Xvfb) with a screen larger than the window at 150 %. MOVRA_TEST_DPI, when set, is the
// screen DPI that wine was configured with for this run.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native/config.hh"
#include "native/src/lib/generated.hh"
#include "native/src/lib/lib.hh"
#include "shell/opener/platform.hh"
#include "shell/platform/autostart.hh"
#include "shell/platform/folders.hh"
#include "shell/platform/png.hh"
#include "shell/platform/thread.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"
#include "shell/win32/wv2_ui_queue.hh"

namespace {

using shell::win32::system_error_text;

TEST(ContextThread, RunsOnItsOwnNamedThreadWithAnEightMiBReservation) {
  ULONG_PTR low = 0, high = 0;
  std::string name;
  DWORD thread_id = 0;
  auto started =
      shell::run_on_thread(movra::context_stack_reserve, movra::context_thread_name, [&] {
        GetCurrentThreadStackLimits(&low, &high);
        name = shell::current_thread_name();
        thread_id = GetCurrentThreadId();
      });
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(high - low, 8u * 1024 * 1024);
  EXPECT_EQ(name, "create generated application context");
  EXPECT_NE(thread_id, 0u);
  EXPECT_NE(thread_id, GetCurrentThreadId());
  EXPECT_EQ(shell::current_thread_name(), "main");
}

TEST(ContextThread, FailureToCreateCarriesTheSystemsDescription) {
  bool ran = false;
  // More address space than a process has: the system refuses the reservation.
  auto started = shell::run_on_thread(std::size_t{1} << 50, "too big", [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_FALSE(ran);
  EXPECT_EQ(started.error().message, system_error_text(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(started.error().message.find_first_of("\r\n"), std::string::npos);
}

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    auto made = shell::make_engine();
    ASSERT_TRUE(made) << made.error().message;
    engine_ = std::move(*made);
    win_ = dynamic_cast<shell::wv2::engine*>(engine_.get());
    ASSERT_NE(win_, nullptr);
    options_.record = &config_.windows.at(0);
    options_.icon = movra::generated::default_window_icon;
    auto window = win_->create_window(options_);
    ASSERT_TRUE(window) << window.error().message;
    hwnd_ = (*window)->hwnd;
    // Made hidden; the back end shows it once its web view has a page to show.
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    win_->show_window(**window);
  }

  shell::app_config config_ = movra::app_configuration();
  shell::webview_options options_;
  std::unique_ptr<shell::engine_base> engine_;
  shell::wv2::engine* win_ = nullptr;
  HWND hwnd_ = nullptr;
};

TEST_F(MainWindow, HasTheTitleTheScaledClientAreaAndTheFrameOfTheRecord) {
  wchar_t title[64] = {};
  GetWindowTextW(hwnd_, title, 64);
  EXPECT_STREQ(title, L"Movra");

  const UINT dpi = GetDpiForWindow(hwnd_);
  if (const char* expected = std::getenv("MOVRA_TEST_DPI")) {
    EXPECT_EQ(dpi, std::stoul(expected));
  }
  RECT client{};
  GetClientRect(hwnd_, &client);
  // 1200 x 820 logical pixels: 1200 x 820 at 100 %, 1800 x 1230 at 150 %.
  EXPECT_EQ(client.right - client.left, std::lround(1200.0 * dpi / 96));
  EXPECT_EQ(client.bottom - client.top, std::lround(820.0 * dpi / 96));

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  for (DWORD bit : {DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_THICKFRAME},
                    DWORD{WS_MINIMIZEBOX}, DWORD{WS_MAXIMIZEBOX}})
    EXPECT_EQ(style & bit, bit) << std::hex << bit;
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  EXPECT_EQ(ex_style & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), 0u);
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(IsZoomed(hwnd_));
  EXPECT_EQ(GetWindow(hwnd_, GW_OWNER), nullptr);
}

TEST_F(MainWindow, IsResizableWithoutLimitsOfItsOwn) {
  // Far below and well above the opening size; the system's own limits (the screen) stay clear.
  for (SIZE size : {SIZE{320, 200}, SIZE{2400, 1500}}) {
    ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE));
    RECT now{};
    GetWindowRect(hwnd_, &now);
    EXPECT_EQ(now.right - now.left, size.cx);
    EXPECT_EQ(now.bottom - now.top, size.cy);
  }
}

TEST_F(MainWindow, IconShowsTheDefaultWindowIconPixelForPixel) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 32;
  bi.bmiHeader.biHeight = -32;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, info.hbmColor, 0, 32, bgra.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  ASSERT_EQ(rows, 32);

  const auto& rgba = movra::generated::default_window_icon.rgba;
  ASSERT_EQ(rgba.size(), bgra.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    differing += bgra[i] != rgba[i + 2] || bgra[i + 1] != rgba[i + 1] || bgra[i + 2] != rgba[i] ||
                 bgra[i + 3] != rgba[i + 3];
  }
  EXPECT_EQ(differing, 0u);
}

TEST_F(MainWindow, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(engine_->run(), 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_TRUE(engine_->window_labels().empty());
}

// The engine's way back to its thread (the page bridge's answers, the core's jobs and timers):
// jobs posted from any thread run from this thread's message loop in the order they came, one
// that throws holds up none after it, and timers run when they are due, in the order they are due.
TEST(UiThread, RunsPostedJobsAndTimersFromTheMessageLoopInOrder) {
  using namespace std::chrono_literals;
  auto engine = shell::make_engine();
  ASSERT_TRUE(engine) << engine.error().message;
  shell::engine_base& e = **engine;
  const DWORD ui_thread = GetCurrentThreadId();
  std::vector<std::string> ran;
  const ULONGLONG started = GetTickCount64();
  ULONGLONG one_second_at = 0, two_seconds_at = 0;
  e.arm_timer(2s, [&] {
    ran.emplace_back("after 2 s");
    two_seconds_at = GetTickCount64();
  });
  e.arm_timer(1s, [&] {
    ran.emplace_back("after 1 s");
    one_second_at = GetTickCount64();
  });
  std::thread([&] {
    e.dispatch([&] {
      ran.emplace_back("first");
      throw std::runtime_error("a job that throws");
    });
    e.dispatch(
        [&] { ran.emplace_back(GetCurrentThreadId() == ui_thread ? "second" : "elsewhere"); });
    // The queue is this process's UI thread's; no other thread takes it over.
    EXPECT_FALSE(shell::wv2::ui_queue::start());
  }).join();
  EXPECT_TRUE(ran.empty()) << "jobs run from the message loop, never from the post";

  const ULONGLONG until = GetTickCount64() + 10000;
  while (ran.size() < 4 && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "after 1 s", "after 2 s"}));
  EXPECT_GE(one_second_at - started, 1000u);
  EXPECT_GE(two_seconds_at - started, 2000u);
}

TEST(KnownFolders, WebEngineDataGoesToLocalApplicationData) {
  auto local = shell::known_folder_path(shell::known_folder::local_data);
  ASSERT_TRUE(local);
  // The same folder that the system announces to programs in LOCALAPPDATA.
  const wchar_t* announced = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(announced, nullptr);
  EXPECT_EQ(CompareStringOrdinal(local->c_str(), -1, announced, -1, TRUE), CSTR_EQUAL)
      << shell::win32::narrow(local->native());
  EXPECT_EQ(shell::known_folder_path(shell::known_folder::cache), local);
}

TEST(OpenerHooks, RevealFailsWhenAPathHasNoItemList) {
  const std::filesystem::path folder = L"C:\\movra-test-missing";
  const std::filesystem::path item = L"C:\\movra-test-missing\\\u00e9t\u00e9.txt";
  struct {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> items;
    std::string error;
  } cases[] = {
      {folder, {item}, "Failed to convert path 'C:\\movra-test-missing' to ITEMIDLIST"},
      {L"C:\\windows",
       {item},
       "Failed to convert path 'C:\\movra-test-missing\\\xc3\xa9t\xc3\xa9.txt' to ITEMIDLIST"},
  };
  for (const auto& c : cases) {
    auto r = shell::opener::platform_reveal(c.folder, c.items);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(OpenerHooks, OpenUrlFailureIsTheSystemsDescription) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto r = shell::opener::platform_open_url("movra-test-unregistered-scheme:hello");
  ASSERT_FALSE(r);
  // No handler for the scheme: the system says so in its own words.
  const std::string& text = r.error().message;
  EXPECT_TRUE(text == system_error_text(ERROR_FILE_NOT_FOUND) ||
              text == system_error_text(ERROR_NO_ASSOCIATION))
      << text;
}

TEST(PngThroughWic, DecodesTheIconFileToTheBuildTimePixels) {
  // The 32 x 32 icon file, whose pixels the build decoded with libpng into the default icon.
  std::ifstream file(MOVRA_ICON_PNG, std::ios::binary);
  ASSERT_TRUE(file) << MOVRA_ICON_PNG;
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
  auto decoded = shell::platform::decode_png(png, 16384, 256u << 20);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 32u);
  const auto& expected = movra::generated::default_window_icon.rgba;
  EXPECT_TRUE(
      std::equal(decoded->rgba.begin(), decoded->rgba.end(), expected.begin(), expected.end()));

  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t max_side;
    std::string error;
  } cases[] = {
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 16384, "not a PNG image"},
      {"empty", {}, 16384, "not a PNG image"},
      {"cut short", std::vector<std::uint8_t>(png.begin(), png.begin() + 40), 16384,
       "cannot decode the PNG image: "},
      {"larger than allowed", png, 16, "the PNG image is too large (32 x 32 pixels)"},
  };
  for (const auto& c : cases) {
    auto r = shell::platform::decode_png(c.bytes, c.max_side, 256u << 20);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << c.what;
  }
}

// The start at sign-in: the user's Run value holding the quoted program path, under a name of this
// test's own (so that the prefix never starts anything), and Task Manager's switch beside it.
class Autostart : public testing::Test {
 protected:
  static constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* approved_key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name_.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_key, name_.c_str());
  }

  // The Run value's text; nullopt when there is none.
  std::optional<std::wstring> run_value() const {
    wchar_t text[512] = L"";
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, name_.c_str(), RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(text);
  }
  // Task Manager's entry: its first byte says whether the start is allowed (even) or not (odd),
  // a time follows.
  void task_manager_says(BYTE first) const {
    const BYTE entry[12] = {first, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name_.c_str(), REG_BINARY, entry,
                              sizeof entry),
              ERROR_SUCCESS);
  }

  const std::wstring name_ = L"MovraTest" + std::to_wstring(GetCurrentProcessId());
  shell::platform::autostart_entry entry_{"com.orvane.movra", shell::win32::narrow(name_),
                                          L"C:\\Program Files\\Movra\\movra.exe"};
};

TEST_F(Autostart, OnWritesTheQuotedProgramPathAndOffRemovesIt) {
  EXPECT_FALSE(shell::platform::read_autostart(entry_).on);
  ASSERT_TRUE(shell::platform::write_autostart(entry_, true));
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Movra\\movra.exe\"");
  auto state = shell::platform::read_autostart(entry_);
  EXPECT_TRUE(state.on);
  EXPECT_EQ(state.reason, "");

  ASSERT_TRUE(shell::platform::write_autostart(entry_, false));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(shell::platform::read_autostart(entry_).on);
  // Off when it is off already.
  EXPECT_TRUE(shell::platform::write_autostart(entry_, false));
}

TEST_F(Autostart, TaskManagersSwitchDecidesWhetherItIsOn) {
  ASSERT_TRUE(shell::platform::write_autostart(entry_, true));
  const struct {
    BYTE first;
    bool on;
  } cases[] = {{0x02, true}, {0x03, false}, {0x06, true}, {0x07, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first));
    task_manager_says(c.first);
    auto state = shell::platform::read_autostart(entry_);
    EXPECT_EQ(state.on, c.on);
    EXPECT_EQ(state.reason, c.on ? "" : "the start at sign-in was turned off in Task Manager");
  }
  // Without the Run value Task Manager has nothing to switch: off, and no reason.
  ASSERT_TRUE(shell::platform::write_autostart(entry_, false));
  auto state = shell::platform::read_autostart(entry_);
  EXPECT_FALSE(state.on);
  EXPECT_EQ(state.reason, "");
}

TEST_F(Autostart, WithoutTheProgramsPathNothingIsWritten) {
  entry_.program.clear();
  auto written = shell::platform::write_autostart(entry_, true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "cannot set the start at sign-in: the program's path is not known");
  EXPECT_EQ(run_value(), std::nullopt);
}

TEST(OwnProgramPath, IsThisProgram) {
  auto path = shell::platform::own_program_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(path->filename(), L"win32_test.exe");
  EXPECT_TRUE(path->is_absolute());
}

}  // namespace
