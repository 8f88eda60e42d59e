// The WebView2 host end to end under wine, against the runtime double (fake_webview2/): the
// program's own application (context, permission grant, command table, opener) on the Win32 back
// end, with the double beside this program as WebView2Loader.dll. One program, tables of cases.
// MOVRA_TEST_DPI, when set, is the screen DPI that wine was configured with for this run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "native/src/lib/lib.hh"
#include "shell/core/application.hh"
#include "shell/core/assets.hh"
#include "shell/core/native_events.hh"
#include "shell/opener/opener.hh"
#include "shell/platform/profile_claim.hh"
#include "shell/platform/win32/profile_claim.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2.hh"
#include "shell/win32/wv2_runtime.hh"
#include "tests/forwarding_host.hh"
#include "tests/windows/fake_webview2/fake_webview2.h"

namespace {

using shell::win32::narrow;
using shell::win32::widen;

std::string fake_record() {
  std::string text(static_cast<std::size_t>(fake_log(nullptr, 0)), '\0');
  fake_log(text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

std::vector<std::string> lines_starting(const std::string& record, std::string_view head) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < record.size()) {
    std::size_t end = record.find('\n', pos);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(pos, end - pos);
    if (line.rfind(head, 0) == 0) out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// Posts to pages, in order ("post top ..." / "post frame N ..."), since the last look.
std::vector<std::string> take_posts() {
  auto posts = lines_starting(fake_record(), "post ");
  fake_clear_log();
  return posts;
}

// Resource contexts of the engine's requests.
constexpr int document_request = 1, image_request = 3, script_request = 6, fetch_request = 7;

std::string resource(const std::wstring& uri, int context = document_request) {
  std::string text(
      static_cast<std::size_t>(fake_resource_request(uri.c_str(), context, nullptr, 0)), '\0');
  fake_resource_request(uri.c_str(), context, text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

// The record's line for a message posted to the top-level document (`where` "top") or a frame
// ("frame N"): line breaks as "\n".
std::string posted(const std::string& where, const std::string& text) {
  std::string line = "post " + where + " ";
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

const std::wstring start_page = L"http://app.invalid/index.html";
const std::wstring chat_page = L"https://movra.orvane.com/chat.html";
const std::string greet_call = R"({"cmd":"greet","args":{"name":"Ada"}})";
const std::string greeting = "Hello, Ada! You've been greeted from C++!";
const std::string greeted = R"({"ok":true,"value":")" + greeting + R"("})";
const std::string refused = R"({"error":"Command greet not allowed by ACL","ok":false})";

// Passes everything to the application, except that it can hold bridge replies back (a command
// still at work) until the test lets them go. Notes the calls that reach the core, in order:
// "<cmd> <first 16 bytes of the argument name>" or "error <text>".
class holding_host final : public testing_support::forwarding_host {
 public:
  using forwarding_host::forwarding_host;
  shell::asset_response serve(std::string_view path) override {
    return answer ? *answer : forwarding_host::serve(path);
  }
  void on_call(std::string_view label, std::string_view origin, std::string_view url,
               shell::result<shell::bridge::message>&& message,
               shell::reply_sink&& reply) override {
    if (!message) {
      taken.push_back("error " + message.error().message);
    } else {
      const auto* args = std::get_if<nlohmann::json>(&message->args);
      std::string name = args && args->contains("name") && (*args)["name"].is_string()
                             ? (*args)["name"].get<std::string>().substr(0, 16)
                             : "";
      taken.push_back(message->cmd + " " + name);
    }
    if (!hold)
      return forwarding_host::on_call(label, origin, url, std::move(message), std::move(reply));
    held.push_back(std::move(reply));
  }

  bool hold = false;
  std::optional<shell::asset_response> answer;  // in place of the asset store's
  std::vector<shell::reply_sink> held;
  std::vector<std::string> taken;
};

// Notes the events that the back end reports ("<window> <event> <payload>") and the windows whose
// page it reports replaced, on their way to the host behind it.
class reporting_host final : public testing_support::forwarding_host {
 public:
  using forwarding_host::forwarding_host;
  void on_native_event(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) override {
    reported.push_back(std::string(label) + " " + std::string(event) + " " + payload.dump());
    forwarding_host::on_native_event(label, event, payload);
  }
  void on_page_replaced(std::string_view label) override {
    replaced.emplace_back(label);
    forwarding_host::on_page_replaced(label);
  }
  void open_settings() override {
    ++settings_opened;
    forwarding_host::open_settings();
  }
  // "<window> <x> <y> <width>x<height>[ maximised]", or "<window> nowhere".
  void on_window_left(std::string_view label,
                      const std::optional<shell::window_place>& place) override {
    std::string line(label);
    if (!place) {
      line += " nowhere";
    } else {
      line += " " + std::to_string(place->x) + " " + std::to_string(place->y) + " " +
              std::to_string(place->width) + "x" + std::to_string(place->height) +
              (place->maximized ? " maximised" : "");
    }
    left.push_back(line);
    forwarding_host::on_window_left(label, place);
  }

  std::vector<std::string> reported;
  std::vector<std::string> replaced;
  int settings_opened = 0;
  std::vector<std::string> left;
};

// An icon's pixels, 32-bit BGRA from the top row down, and its width; empty when the handle names
// no icon.
struct icon_pixels {
  int width = 0;
  std::vector<std::uint8_t> bgra;
};
icon_pixels pixels_of(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return {};
  icon_pixels out;
  BITMAP bm{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) {
    out.width = bm.bmWidth;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    out.bgra.resize(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), out.bgra.data(), &bi,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return out;
}

// A taskbar button that notes what the back end asks of it, one line a call: "overlay <text>
// <description>" ("dot" for a mark's icon), "overlay none", "flash", "button created". While an
// overlay call lasts, its icon must be the size of a small icon at the window's DPI.
class recording_button final : public shell::wv2::taskbar_button {
 public:
  recording_button(HWND window, std::vector<std::string>& calls) : window_(window), calls_(calls) {}
  HRESULT set_overlay(const shell::wv2::overlay_icon* icon,
                      const std::wstring& description) override {
    if (!icon) {
      calls_.push_back("overlay none" + (description.empty() ? "" : " " + narrow(description)));
      return S_OK;
    }
    const int small = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(window_));
    EXPECT_EQ(icon->size(), small);
    EXPECT_EQ(pixels_of(icon->get()).width, small);
    calls_.push_back("overlay " + (icon->text().empty() ? "dot" : icon->text()) + " " +
                     narrow(description));
    return S_OK;
  }
  void flash() override { calls_.emplace_back("flash"); }
  void button_created() override { calls_.emplace_back("button created"); }

 private:
  HWND window_;
  std::vector<std::string>& calls_;
};

class Host : public testing::Test {
 protected:
  void SetUp() override { fake_configure(nullptr); }

  void TearDown() override {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    app_.reset();
    EXPECT_EQ(fake_unexpected_calls(), 0) << fake_record();
  }

  // The application with the Win32 back end, and the window "main" opened on the double.
  shell::result<void> open(int flags = 0, HRESULT env = S_OK, HRESULT controller = S_OK,
                           HRESULT scripts = S_OK) {
    if (auto built = build(flags, env, controller, scripts); !built) return built;
    // As the application opens its windows, from this fixture's copy of the same context.
    const shell::context& ctx = ctx_;
    options_.record = &ctx.config.windows.at(0);
    options_.data_dir = data_dir_;
    // As the application gives them: the page APIs, then the plug-ins' own scripts.
    options_.page_scripts = {shell::core_page_api_script};
    for (std::string_view s : opener_scripts_->page_api_scripts())
      options_.page_scripts.push_back(s);
    for (std::string_view s : opener_scripts_->init_scripts()) options_.page_scripts.push_back(s);
    options_.icon = ctx.default_window_icon;
    auto opened = engine_->open_window(options_);
    hwnd_ = FindWindowW(shell::wv2::window_class_name, L"Movra");
    return opened;
  }

  // The application with the Win32 back end on the double, without a window yet.
  shell::result<void> build(int flags = 0, HRESULT env = S_OK, HRESULT controller = S_OK,
                            HRESULT scripts = S_OK) {
    fake_config config{flags, S_OK, env, controller, scripts};
    fake_configure(&config);
    fake_clear_log();
    shell::builder b;
    b.plugin(shell::opener::init({.link_click_forwarding = true}));
    b.invoke_handler(movra::dispatch_command);
    auto engine = shell::make_engine();
    if (!engine) return shell::unexpected<shell::error>(engine.error());
    engine_ = engine->get();  // the application owns it
    auto app = b.build(ctx_, std::move(*engine));
    if (!app) return shell::unexpected<shell::error>(app.error());
    app_ = std::move(*app);
    holding_ = std::make_unique<holding_host>(*app_);
    reporting_ = std::make_unique<reporting_host>(*holding_);
    engine_->set_host(without_host_ ? nullptr : reporting_.get());
    return {};
  }

  // Opens the window and plays the first navigation: the start page loads and is shown.
  void start(int flags = 0) {
    auto opened = open(flags);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_EQ(fake_navigation_starting(0, start_page.c_str()), 0);
    fake_commit(0, start_page.c_str());
    fake_navigation_completed();
    fake_clear_log();
  }

  // The window's taskbar button, from now on, is a recording_button that notes into taskbar_.
  void record_taskbar() {
    static_cast<shell::wv2::engine*>(engine_)->use_taskbar_buttons(
        [this](HWND window) { return std::make_unique<recording_button>(window, taskbar_); });
  }
  std::vector<std::string> take_taskbar() { return std::exchange(taskbar_, {}); }

  std::unique_ptr<shell::plugin> opener_scripts_ =
      shell::opener::init({.link_click_forwarding = true});
  shell::context ctx_ = movra::build_application_context();
  std::unique_ptr<shell::application> app_;
  shell::engine_base* engine_ = nullptr;
  std::unique_ptr<holding_host> holding_;
  std::unique_ptr<reporting_host> reporting_;
  shell::webview_options options_;
  HWND hwnd_ = nullptr;
  bool without_host_ = false;         // the window opens on an engine that has no host
  std::vector<std::string> taskbar_;  // see record_taskbar
  std::filesystem::path data_dir_ = std::filesystem::temp_directory_path() / L"movra-host-test";
};

TEST_F(Host, StartsInOrderAndShowsTheWindowOnlyOnceThePageIsThere) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_NE(hwnd_, nullptr);
  EXPECT_FALSE(IsWindowVisible(hwnd_)) << "no window before the web view can paint";

  const std::string record = fake_record();
  // The environment on the profile folder, with our options object read through its vtable.
  EXPECT_NE(record.find("CreateEnvironment loader user data " + narrow(options_.data_dir.native()) +
                        "\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("options arguments=--disable-features=msWebOOUI,msPdfOOUI "
                        "--autoplay-policy=no-user-gesture-required language= "
                        "target=130.0.2849.80 sso=off\noptions refcount counts qi answers\n"),
            std::string::npos)
      << record;
  // Settings, then the filter for every frame and worker, then the scripts, then the one
  // navigation: scripts and filter are in place before the first navigation.
  const std::vector<std::string> settings{
      "settings IsScriptEnabled on", "settings IsWebMessageEnabled on",
      "settings AreHostObjectsAllowed off", "settings IsZoomControlEnabled off",
      "settings AreDevToolsEnabled off"};
  EXPECT_EQ(lines_starting(record, "settings "), settings);
  EXPECT_EQ(lines_starting(record, "add_ContainsFullScreenElementChanged").size(), 1u) << record;
  auto at = [&](const std::string& text) { return record.find(text); };
  const auto filter =
      at("AddWebResourceRequestedFilterWithRequestSourceKinds http://app.invalid/* 0 0xffffffff\n");
  const auto first_script = at("AddScriptToExecuteOnDocumentCreated");
  const auto navigate = at("Navigate http://app.invalid/index.html\n");
  ASSERT_NE(filter, std::string::npos) << record;
  ASSERT_NE(navigate, std::string::npos) << record;
  EXPECT_LT(at("CreateCoreWebView2Controller"), at("settings "));
  EXPECT_LT(filter, navigate);
  EXPECT_LT(first_script, navigate);
  // The bridge's WebView2 half, the page's signals and keys, the drag script (the product's window
  // has drag and drop on), the core page API, the opener's API, link-click forwarding.
  const auto scripts = lines_starting(record, "AddScriptToExecuteOnDocumentCreated");
  ASSERT_EQ(scripts.size(), 4 + options_.page_scripts.size()) << record;
  EXPECT_NE(scripts[1].find(": // The page's signals to the shell on WebView2"), std::string::npos)
      << scripts[1];
  EXPECT_NE(scripts[2].find(": // The keys of the window that the page may cancel"),
            std::string::npos)
      << scripts[2];
  EXPECT_NE(scripts[3].find(": // Files dragged onto a built-in page"), std::string::npos)
      << scripts[3];
  EXPECT_EQ(record.substr(navigate).find('\n') + 1, record.size() - navigate)
      << "nothing after the navigation:\n"
      << record;

  // The start page is served from the asset store; the window appears when it has loaded.
  EXPECT_EQ(fake_navigation_starting(0, start_page.c_str()), 0);
  const std::string page = resource(start_page);
  EXPECT_EQ(page.substr(0, page.find("\n\n")), "200 OK\nContent-Type: text/html");
  EXPECT_NE(page.find("Loading Movra\xe2\x80\xa6"), std::string::npos);
  fake_commit(0, start_page.c_str());
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  fake_navigation_completed();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
}

TEST_F(Host, ServesTheBuiltInOriginFromTheAssetStore) {
  start();
  struct {
    std::wstring uri;
    int context;
    std::string head;        // status line and headers
    std::string body_start;  // "" when anything goes
  } cases[] = {
      {start_page, document_request, "200 OK\nContent-Type: text/html", "<!doctype html>"},
      {L"http://app.invalid", document_request, "200 OK\nContent-Type: text/html",
       "<!doctype html>"},
      {L"http://app.invalid/?x=1#y", document_request, "200 OK\nContent-Type: text/html",
       "<!doctype html>"},
      {L"http://app.invalid/main.js?v=2#top", script_request,
       "200 OK\nContent-Type: text/javascript", ""},
      {L"http://app.invalid/assets%2Fjavascript.svg", image_request,
       "200 OK\nContent-Type: image/svg+xml", ""},
      {L"http://app.invalid/assets/shell-logo.svg", image_request,
       "200 OK\nContent-Type: image/svg+xml", ""},
      {L"http://app.invalid/no/such/image.png", image_request, "200 OK\nContent-Type: text/html",
       "<!doctype html>"},
  };
  for (const auto& c : cases) {
    const std::string r = resource(c.uri, c.context);
    SCOPED_TRACE(narrow(c.uri));
    EXPECT_EQ(r.substr(0, r.find("\n\n")), c.head);
    EXPECT_EQ(r.find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(r.substr(r.find("\n\n") + 2, c.body_start.size()), c.body_start);
    EXPECT_GT(r.size(), r.find("\n\n") + 2) << "a body";
  }
  // Once the chat page is shown, it (or a frame of it) may not read the built-in files; a
  // navigation there is stopped before it starts (NoRemotePageReachesTheBuiltInOrigin).
  fake_commit(0, chat_page.c_str());
  for (int context : {fetch_request, image_request, script_request})
    EXPECT_EQ(resource(L"http://app.invalid/main.js", context), "403 Forbidden\n\n\n") << context;
  // Requests of other hosts are left to the engine.
  for (const wchar_t* other :
       {L"https://movra.orvane.com/chat.html", L"http://app.invalid.example/",
        L"http://app.invalid:8080/index.html"})
    EXPECT_EQ(resource(other), "none") << narrow(other);
}

TEST_F(Host, BuiltInResponsesCarryTheirContentTypeAndNothingElse) {
  start();
  // An asset store without the requested file answers as resolution says it does then.
  const shell::asset_response missing = shell::resolve_asset(shell::asset_store{}, "/main.js");
  const std::wstring main_js = L"http://app.invalid/main.js";
  struct {
    const char* what;
    std::wstring top;
    std::optional<shell::asset_response> answer;
    std::wstring uri;
    int context;
    std::string call;  // the host's call, headers exactly as passed
  } cases[] = {
      {"the loading page", start_page, std::nullopt, start_page, document_request,
       "CreateWebResourceResponse 200 OK headers=[Content-Type: text/html]"},
      {"a script", start_page, std::nullopt, main_js, script_request,
       "CreateWebResourceResponse 200 OK headers=[Content-Type: text/javascript]"},
      {"a file the store lacks", start_page, missing, main_js, script_request,
       "CreateWebResourceResponse 500 Internal Server Error headers=[]"},
      {"a fetch of the chat page", chat_page, std::nullopt, main_js, fetch_request,
       "CreateWebResourceResponse 403 Forbidden headers=[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_commit(0, c.top.c_str());
    holding_->answer = c.answer;
    fake_clear_log();
    fake_resource_request(c.uri.c_str(), c.context, nullptr, 0);
    EXPECT_EQ(lines_starting(fake_record(), "CreateWebResourceResponse "),
              std::vector<std::string>{c.call});
  }
}

TEST_F(Host, BridgeAnswersByTheOriginThatTheEngineReports) {
  start();
  const int frame = fake_create_frame(0);
  ASSERT_GT(frame, 0);
  const int nested = fake_create_frame(frame);  // a frame of a frame (ICoreWebView2Frame7)
  ASSERT_GT(nested, 0);
  struct {
    const char* what;
    int frame;
    std::wstring source;
    std::string text;
    bool is_string;
    std::vector<std::string> posts;
  } cases[] = {
      {"built-in page", 0, start_page, "1\n" + greet_call, true, {posted("top", "1\n" + greeted)}},
      {"built-in page, bad args",
       0,
       start_page,
       "2\n{\"cmd\":\"greet\",\"args\":{}}",
       true,
       {posted("top",
               "2\n{\"error\":\"invalid args `name` for command `greet`: command greet "
               "missing required key name\",\"ok\":false}")}},
      {"built-in page, window title",
       0,
       start_page,
       "3\n{\"cmd\":\"plugin:window|set_title\",\"args\":{\"value\":\"x\"}}",
       true,
       {posted("top",
               "3\n{\"error\":\"Command plugin:window|set_title not allowed by "
               "ACL\",\"ok\":false}")}},
      {"remote frame in the built-in page",
       frame,
       L"https://evil.example/frame.html",
       "4\n" + greet_call,
       true,
       {posted("frame " + std::to_string(frame), "4\n" + refused)}},
      {"built-in frame",
       frame,
       L"http://app.invalid/index.html",
       "5\n" + greet_call,
       true,
       {posted("frame " + std::to_string(frame), "5\n" + greeted)}},
      {"remote frame of a frame",
       nested,
       L"https://evil.example/",
       "6\n" + greet_call,
       true,
       {posted("frame " + std::to_string(nested), "6\n" + refused)}},
      {"a look-alike host",
       0,
       L"http://app.invalid.evil.example/",
       "7\n" + greet_call,
       true,
       {}},  // the top-level Source differs from the page: answered into the void
      {"a frame the engine cannot name",
       frame,
       L"",
       "8\n" + greet_call,
       true,
       {posted("frame " + std::to_string(frame), "8\n" + refused)}},
      {"not a string", 0, start_page, "9\n" + greet_call, false, {}},
      {"no call id", 0, start_page, greet_call, true, {}},
      {"a call id that is not a number", 0, start_page, "x1\n" + greet_call, true, {}},
      {"malformed message",
       0,
       start_page,
       "10\n{\"cmd\":",
       true,
       {posted("top", "10\n{\"error\":\"invalid message: not JSON\",\"ok\":false}")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_web_message(c.frame, c.source.c_str(), widen(c.text).c_str(), c.is_string);
    EXPECT_EQ(take_posts(), c.posts);
  }

  // After the hand-off the chat page is refused, the same call and the same message format.
  ASSERT_EQ(fake_navigation_starting(0, chat_page.c_str()), 0);
  fake_commit(0, chat_page.c_str());
  fake_clear_log();
  fake_web_message(0, chat_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "1\n" + refused)});
  // Frames of the old page went with it.
  fake_web_message(frame, start_page.c_str(), widen("2\n" + greet_call).c_str(), 1);
  EXPECT_EQ(take_posts(), std::vector<std::string>{});
}

TEST_F(Host, OversizedMessagesAreAnsweredWithoutBeingConverted) {
  start();
  const std::wstring huge = L"11\n" + std::wstring((std::size_t{64} << 20) + 1, L'x');
  fake_web_message(0, start_page.c_str(), huge.c_str(), 1);
  EXPECT_EQ(take_posts(),
            std::vector<std::string>{posted(
                "top", "11\n{\"error\":\"invalid message: larger than 64 MiB\",\"ok\":false}")});
}

// Runs the message loop, through which answers from the bridge's worker come back, until `count`
// posts have gone out or 120 s have passed; the posts in order.
std::vector<std::string> wait_for_posts(std::size_t count) {
  std::vector<std::string> posts;
  const ULONGLONG until = GetTickCount64() + 120000;
  while (posts.size() < count && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    for (auto& p : take_posts()) posts.push_back(std::move(p));
  }
  return posts;
}

// Posts as failure messages show them: a long one as its head and its size.
std::vector<std::string> shortened(const std::vector<std::string>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts)
    out.push_back(
        p.size() <= 120 ? p : p.substr(0, 80) + "... (" + std::to_string(p.size()) + " bytes)");
  return out;
}

// A greet call and its answer for `name`, `bytes` long: "Ada € 😀 " over and over, cut at a
// character's end.
std::string long_name(std::size_t bytes) {
  const std::string unit = "Ada \xe2\x82\xac \xf0\x9f\x98\x80 ";
  std::string name;
  name.reserve(bytes + unit.size());
  while (name.size() + unit.size() <= bytes) name += unit;
  name.append(bytes - name.size(), 'a');
  return name;
}
std::string greet_call_for(const std::string& name) {
  return R"({"cmd":"greet","args":{"name":")" + name + R"("}})";
}
std::string greeted_for(const std::string& name) {
  return R"({"ok":true,"value":"Hello, )" + name + R"(! You've been greeted from C++!"})";
}

TEST_F(Host, LargeCallsAreReadOnTheWorkerAndSmallCallsQueueBehindThem) {
  start();
  const int frame = fake_create_frame(0);
  const std::string large = long_name(1 << 20);
  // 100,000 euro signs: fewer UTF-16 units than the worker's threshold, more UTF-8 bytes.
  std::string euros;
  for (int i = 0; i < 100000; ++i) euros += "\xe2\x82\xac";
  const std::string near_limit = long_name((std::size_t{64} << 20) - 64);
  const std::string top = "top", in_frame = "frame " + std::to_string(frame);
  struct {
    const char* what;
    int frame;
    std::wstring source;
    std::string body;
    std::string taken;    // how the core saw the call; "" when it never reached it
    std::string answer;   // to call 1
    bool answered_last;   // a large answer, written on the worker behind the small ones
    std::size_t at_once;  // answers that go out from within the messages' own events
  } cases[] = {
      {"a large call", 0, start_page, greet_call_for(large), "greet " + large.substr(0, 16),
       greeted_for(large), true, 0},
      // Read at once (its units are below the threshold); only its answer is large.
      {"more bytes than units", 0, start_page, greet_call_for(euros),
       "greet " + euros.substr(0, 16), greeted_for(euros), true, 2},
      {"a call at the limit", 0, start_page, greet_call_for(near_limit),
       "greet " + near_limit.substr(0, 16), greeted_for(near_limit), true, 0},
      {"a large malformed call", 0, start_page, greet_call_for(large).substr(0, 600000),
       "error invalid message: not JSON", R"({"error":"invalid message: not JSON","ok":false})",
       false, 0},
      // Refused from its beginning alone, before the rest of it is read.
      {"a large call of a remote frame", frame, L"https://evil.example/frame.html",
       greet_call_for(large), "", refused, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    holding_->taken.clear();
    const std::string where = c.frame ? in_frame : top;
    fake_web_message(c.frame, c.source.c_str(), widen("1\n" + c.body).c_str(), 1);
    fake_web_message(0, start_page.c_str(), widen("2\n" + greet_call).c_str(), 1);
    fake_web_message(0, start_page.c_str(), widen("3\n" + greet_call).c_str(), 1);
    std::vector<std::string> expected{posted(top, "2\n" + greeted), posted(top, "3\n" + greeted)};
    expected.insert(c.answered_last ? expected.end() : expected.begin(),
                    posted(where, "1\n" + c.answer));
    // While a large call is on the worker, the small ones wait behind it.
    auto posts = take_posts();
    EXPECT_EQ(shortened(posts), shortened({expected.begin(), expected.begin() + c.at_once}));
    if (posts.size() < expected.size())
      for (auto& p : wait_for_posts(expected.size() - posts.size())) posts.push_back(std::move(p));
    EXPECT_EQ(shortened(posts), shortened(expected));
    EXPECT_TRUE(posts == expected) << "an answer's text differs";
    std::vector<std::string> taken{"greet Ada", "greet Ada"};
    if (!c.taken.empty()) taken.insert(taken.begin(), c.taken);
    EXPECT_EQ(holding_->taken, taken);
    // With nothing left on the worker, a small call is answered at once again.
    fake_web_message(0, start_page.c_str(), widen("4\n" + greet_call).c_str(), 1);
    EXPECT_EQ(take_posts(), std::vector<std::string>{posted(top, "4\n" + greeted)});
  }
}

TEST_F(Host, ALargeCallOfAReplacedPageIsDroppedAndHoldsUpNothing) {
  start();
  const std::string large = long_name(1 << 20);
  fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call_for(large)).c_str(), 1);
  fake_commit(0, start_page.c_str());  // a reload, before the call is read
  fake_web_message(0, start_page.c_str(), widen("2\n" + greet_call).c_str(), 1);
  EXPECT_EQ(wait_for_posts(1), std::vector<std::string>{posted("top", "2\n" + greeted)});
  EXPECT_EQ(holding_->taken, std::vector<std::string>{"greet Ada"});
  fake_web_message(0, start_page.c_str(), widen("3\n" + greet_call).c_str(), 1);
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "3\n" + greeted)});
}

TEST_F(Host, RepliesMadeOnOtherThreadsGoOutOnTheUiThread) {
  start();
  holding_->hold = true;
  fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
  ASSERT_EQ(holding_->held.size(), 1u);
  std::thread([&] { holding_->held[0](true, greeting); }).join();
  EXPECT_EQ(take_posts(), std::vector<std::string>{});
  EXPECT_EQ(wait_for_posts(1), std::vector<std::string>{posted("top", "1\n" + greeted)});
}

TEST_F(Host, RepliesForAReplacedPageAreDropped) {
  start();
  const int frame = fake_create_frame(0);
  holding_->hold = true;
  fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
  fake_web_message(frame, start_page.c_str(), widen("2\n" + greet_call).c_str(), 1);
  fake_web_message(0, start_page.c_str(), widen("3\n" + greet_call).c_str(), 1);
  ASSERT_EQ(holding_->held.size(), 3u);
  holding_->held[2](true, greeting);  // answered while its page is still there
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "3\n" + greeted)});
  // A reload of the same address replaces the page all the same.
  fake_commit(0, start_page.c_str());
  holding_->held[0](true, greeting);
  holding_->held[1](true, greeting);
  EXPECT_EQ(take_posts(), std::vector<std::string>{});

  // A frame's own new document drops the frame's replies, not those of the top-level page.
  const int second = fake_create_frame(0);
  holding_->held.clear();
  fake_web_message(second, start_page.c_str(), widen("4\n" + greet_call).c_str(), 1);
  fake_web_message(0, start_page.c_str(), widen("5\n" + greet_call).c_str(), 1);
  fake_commit(second, L"http://app.invalid/index.html");
  holding_->held[0](true, greeting);
  holding_->held[1](true, greeting);
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "5\n" + greeted)});
}

TEST_F(Host, PushesReachTheTopLevelDocumentOfTheBuiltInOriginOnly) {
  start();
  engine_->push_to_pages("main", R"({"kind":"event"})");
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "push\n{\"kind\":\"event\"}")});
  // The chat page has committed, and its content has not reached the host.
  fake_source_changed(chat_page.c_str());
  engine_->push_to_pages("main", R"({"kind":"event"})");
  EXPECT_EQ(take_posts(), std::vector<std::string>{});
}

TEST_F(Host, FilesDraggedOntoTheBuiltInPageReachItsListenersAndNoOtherPage) {
  // Each row opens the window afresh (with the row's runtime and drag-and-drop setting), lets the
  // built-in start page listen for the four events, shows `top`, and plays the drag script's
  // messages from the top-level document or a frame with the engine's `source`. `reported` is
  // what the host hands to the core: "<event> <payload>".
  using files = std::vector<const wchar_t*>;
  const auto drag = [](std::string_view body) { return L"drag\n" + widen(body); };
  const std::wstring chat_page_source = chat_page;
  struct {
    const char* what;
    int flags;
    bool drag_drop;
    std::wstring top;
    bool from_frame;
    std::wstring source;
    std::vector<std::wstring> messages;
    files dropped;  // posted along with each message
    std::vector<std::string> reported;
  } cases[] = {
      {"entering: no paths before the drop",
       0,
       true,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"enter","x":10,"y":20})")},
       {},
       {R"(movra://drag-enter {"paths":[],"position":{"x":10,"y":20}})"}},
      {"moving and leaving",
       0,
       true,
       start_page,
       false,
       L"http://app.invalid/index.html#section",
       {drag(R"({"type":"over","x":-3,"y":2147483647})"), drag(R"({"type":"leave"})")},
       {},
       {R"(movra://drag-over {"position":{"x":-3,"y":2147483647}})", "movra://drag-leave null"}},
      {"dropping files: absolute paths in UTF-8, a null entry skipped",
       0,
       true,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"drop","x":600,"y":410})")},
       {L"C:\\Users\\Ada\\report.pdf", nullptr, L"D:\\donn\u00e9es\\\u65e5\u672c.txt",
        L"\\\\server\\share\\a b.png", L"e:/forward/slashes.txt"},
       {"movra://drag-drop "
        R"({"paths":["C:\\Users\\Ada\\report.pdf","D:\\donn)"
        "\xc3\xa9"
        R"(es\\)"
        "\xe6\x97\xa5\xe6\x9c\xac"
        R"(.txt","\\\\server\\share\\a b.png","e:/forward/slashes.txt"],)"
        R"("position":{"x":600,"y":410}})"}},
      {"paths that are not absolute or not valid UTF-16 are left out",
       0,
       true,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"drop","x":1,"y":2})")},
       {L"report.pdf", L"\\rooted\\file", L"C:relative", L"", L"C:\\bad\xd800name.txt",
        L"C:\\ok.txt"},
       {R"(movra://drag-drop {"paths":["C:\\ok.txt"],"position":{"x":1,"y":2}})"}},
      {"a runtime without the posted objects: the drop without paths",
       FAKE_NO_MESSAGE_ARGS2,
       true,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {R"(movra://drag-drop {"paths":[],"position":{"x":5,"y":6}})"}},
      {"the chat page's Source while the built-in page is shown",
       0,
       true,
       start_page,
       false,
       chat_page_source,
       {drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"the chat page after the hand-off",
       0,
       true,
       chat_page,
       false,
       chat_page_source,
       {drag(R"({"type":"enter","x":5,"y":6})"), drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"the built-in Source after the hand-off",
       0,
       true,
       chat_page,
       false,
       start_page,
       {drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"a look-alike host",
       0,
       true,
       start_page,
       false,
       L"http://app.invalid.evil.example/",
       {drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"a built-in frame",
       0,
       true,
       start_page,
       true,
       start_page,
       {drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"drag and drop off",
       0,
       false,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"enter","x":5,"y":6})"), drag(R"({"type":"drop","x":5,"y":6})")},
       {L"C:\\Users\\Ada\\report.pdf"},
       {}},
      {"malformed drag messages",
       0,
       true,
       start_page,
       false,
       start_page,
       {drag(R"({"type":"over"})"), drag(R"({"type":"over","x":1.5,"y":2})"),
        drag(R"({"type":"over","x":2147483648,"y":2})"), drag(R"({"type":"over","x":"1","y":2})"),
        drag(R"({"type":"hover","x":1,"y":2})"), drag(R"(["leave"])"), drag("not json"),
        drag(R"({"type":"leave","pad":")" + std::string(300, 'x') + "\"}"), L"drag",
        L"drag {\"type\":\"leave\"}"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.config.windows.at(0).drag_drop_enabled = c.drag_drop;
    auto opened = open(c.flags);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto scripts = lines_starting(fake_record(), "AddScriptToExecuteOnDocumentCreated");
    EXPECT_EQ(scripts.size(), (c.drag_drop ? 4 : 3) + options_.page_scripts.size());
    fake_commit(0, start_page.c_str());
    // The start page listens: handler n + 1 for the n-th event.
    const std::string_view events[] = {
        shell::native_events::drag_enter, shell::native_events::drag_over,
        shell::native_events::drag_drop, shell::native_events::drag_leave};
    std::map<std::string, nlohmann::json> listener;  // by event: {"id", "handler"}
    fake_clear_log();
    for (int n = 0; n < 4; ++n) {
      const nlohmann::json call = {{"cmd", "plugin:event|listen"},
                                   {"args", {{"event", events[n]}, {"handler", n + 1}}}};
      fake_web_message(0, start_page.c_str(),
                       widen(std::to_string(n + 1) + "\n" + call.dump()).c_str(), 1);
      const auto posts = take_posts();
      ASSERT_EQ(posts.size(), 1u);
      const auto reply = nlohmann::json::parse(posts[0].substr(posts[0].find("\\n") + 2));
      ASSERT_EQ(reply["ok"], true) << posts[0];
      listener[std::string(events[n])] = {{"handler", n + 1}, {"id", reply["value"]}};
    }
    if (c.top != start_page) fake_commit(0, c.top.c_str());
    const int frame = c.from_frame ? fake_create_frame(0) : 0;
    ASSERT_GE(frame, 0);
    reporting_->reported.clear();
    fake_clear_log();
    for (const auto& message : c.messages)
      fake_web_message_with_files(frame, c.source.c_str(), message.c_str(), c.dropped.data(),
                                  static_cast<int>(c.dropped.size()));

    std::vector<std::string> reported;
    for (const auto& line : reporting_->reported) {
      EXPECT_EQ(line.rfind("main ", 0), 0u) << line;
      reported.push_back(line.substr(5));
    }
    EXPECT_EQ(reported, c.reported);
    // Each reported event is pushed to the start page's listener for it, and nothing else is
    // posted: no bridge reply, no page of another origin.
    std::vector<std::string> expected_posts;
    for (const auto& line : c.reported) {
      const auto space = line.find(' ');
      const std::string event = line.substr(0, space);
      const nlohmann::json push = {{"kind", "event"},
                                   {"event", event},
                                   {"payload", nlohmann::json::parse(line.substr(space + 1))},
                                   {"listeners", nlohmann::json::array({listener[event]})}};
      expected_posts.push_back(posted("top", "push\n" + push.dump()));
    }
    EXPECT_EQ(take_posts(), expected_posts);
    app_.reset();  // the engine takes its window along
    hwnd_ = nullptr;
  }
}

TEST_F(Host, NoRemotePageReachesTheBuiltInOrigin) {
  start();
  // Each row plays a navigation as the engine would: the window's own, a frame's or a frame of a
  // frame's; where it goes ahead, its document commits and fetches a built-in file. `fetch` is
  // the answer that document gets ("cancelled" when it never came to be).
  struct {
    const char* what;
    int depth;  // 0: the window itself; 1: a frame; 2: a frame of a frame
    std::wstring top;
    std::wstring target;
    std::string fetch;
  } cases[] = {
      {"loading page hands over to the chat page", 0, start_page, chat_page, "403"},
      {"built-in page to a built-in page", 0, start_page, L"http://app.invalid/main.js", "200"},
      {"chat page to the built-in origin", 0, chat_page, start_page, "cancelled"},
      {"chat page to the bare built-in host", 0, chat_page, L"http://app.invalid", "cancelled"},
      {"chat page elsewhere", 0, chat_page, L"https://example.com/", "403"},
      {"frame of the chat page to the built-in origin", 1, chat_page, start_page, "cancelled"},
      {"frame of the chat page elsewhere", 1, chat_page, L"https://example.com/", "403"},
      {"built-in frame of a built-in page", 1, start_page, start_page, "200"},
      {"remote frame in the built-in page", 1, start_page, L"https://evil.example/f.html",
       "cancelled"},
      {"remote frame of a frame in the built-in page", 2, start_page, L"https://evil.example/",
       "cancelled"},
      {"chat page framed by the built-in page", 1, start_page, chat_page, "cancelled"},
      {"data: frame in the built-in page", 1, start_page, L"data:text/html,<p>x", "cancelled"},
      {"empty frame of the built-in page", 1, start_page, L"about:blank", "200"},
      {"srcdoc frame of the built-in page", 2, start_page, L"about:srcdoc", "200"},
      {"empty frame of the chat page", 1, chat_page, L"about:blank", "403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_commit(0, c.top.c_str());
    int frame = 0;
    for (int level = 0; level < c.depth; ++level) frame = fake_create_frame(frame);
    ASSERT_GE(frame, 0);
    std::string fetch = "cancelled";
    if (fake_navigation_starting(frame, c.target.c_str()) == 0) {
      fake_commit(frame, c.target.c_str());
      const std::string r = resource(L"http://app.invalid/main.js", fetch_request);
      fetch = r.substr(0, r.find(' '));
    }
    EXPECT_EQ(fetch, c.fetch);
  }
  // A new window is never opened, whoever asks.
  fake_commit(0, chat_page.c_str());
  EXPECT_EQ(fake_new_window(L"https://example.com/popup"), 1);
  EXPECT_EQ(fake_new_window(start_page.c_str()), 1);
  EXPECT_EQ(FindWindowExW(nullptr, hwnd_, shell::wv2::window_class_name, nullptr), nullptr);
}

TEST_F(Host, WithoutFilterKindsFramesNeverLoadTheBuiltInOrigin) {
  auto opened = open(FAKE_NO_WEBVIEW22);
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string record = fake_record();
  EXPECT_NE(record.find("AddWebResourceRequestedFilter http://app.invalid/* 0\n"),
            std::string::npos)
      << record;
  fake_commit(0, start_page.c_str());
  EXPECT_EQ(fake_navigation_starting(1, start_page.c_str()), 1);
  EXPECT_EQ(fake_navigation_starting(0, L"http://app.invalid/main.js"), 0);
}

TEST_F(Host, OlderRuntimesWithoutFrameEventsStillAnswerTheTopLevelPage) {
  auto opened = open(FAKE_NO_WEBVIEW4 | FAKE_NO_FRAME2);
  ASSERT_TRUE(opened) << opened.error().message;
  fake_commit(0, start_page.c_str());
  fake_clear_log();
  fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "1\n" + greeted)});
}

// The web view asks the engine for its host at each event, and an engine may have none: a window
// opened before the host came, or one whose host has gone. Its events then reach no host: the
// built-in origin answers with an error, replacements and drags go nowhere, and the core refuses
// every call.
TEST_F(Host, EventsWhileTheEngineHasNoHostReachNoHost) {
  without_host_ = true;
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().message;
  const std::wstring drag_enter = L"drag\n" + widen(R"({"type":"enter","x":10,"y":20})");
  const std::string entered = R"(main movra://drag-enter {"paths":[],"position":{"x":10,"y":20}})";
  struct {
    const char* what;
    bool with_host;
    std::string page;  // the start page's status line and headers
    std::vector<std::string> replaced, reported, posts;
  } cases[] = {
      {"opened without a host",
       false,
       "500 Internal Server Error\nContent-Type: text/plain",
       {},
       {},
       {posted("top", "1\n" + refused)}},
      {"the host has come",
       true,
       "200 OK\nContent-Type: text/html",
       {"main"},
       {entered},
       {posted("top", "1\n" + greeted)}},
      {"the host has gone again",
       false,
       "500 Internal Server Error\nContent-Type: text/plain",
       {},
       {},
       {posted("top", "1\n" + refused)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_->set_host(c.with_host ? reporting_.get() : nullptr);
    reporting_->replaced.clear();
    reporting_->reported.clear();
    const std::string page = resource(start_page);
    EXPECT_EQ(page.substr(0, page.find("\n\n")), c.page);
    fake_commit(0, start_page.c_str());
    fake_navigation_completed();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    fake_clear_log();
    fake_web_message(0, start_page.c_str(), drag_enter.c_str(), 1);
    fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
    EXPECT_EQ(reporting_->replaced, c.replaced);
    EXPECT_EQ(reporting_->reported, c.reported);
    EXPECT_EQ(take_posts(), c.posts);
  }
}

TEST_F(Host, FailedCreationShowsNoWindowAndSaysWhy) {
  struct {
    const char* what;
    HRESULT env, controller, scripts;
    std::string text;
  } cases[] = {
      {"environment", E_ACCESSDENIED, S_OK, S_OK,
       "the WebView2 environment could not be created for the user data folder "},
      {"controller", S_OK, E_OUTOFMEMORY, S_OK, "the WebView2 web view could not be created: "},
      {"scripts", S_OK, S_OK, E_INVALIDARG, "the page scripts could not be added: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open(0, c.env, c.controller, c.scripts);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message.rfind(c.text, 0), 0u) << opened.error().message;
    EXPECT_EQ(hwnd_, nullptr) << "the window is gone again";
    EXPECT_EQ(FindWindowW(shell::wv2::window_class_name, nullptr), nullptr);
    app_.reset();
  }
}

// The chat page gets what the engine gives a page by default: its own permission prompts (which
// keep the user's answer), its own notifications, spell checking, print and file choosers, script
// dialogs and the browser's keys. Nothing of the host answers a permission request in the user's
// place, reaches for a later interface of the web view (NotificationReceived came with
// ICoreWebView2_24), of its settings or of a request's arguments (where Handled would take the
// request from the runtime), or switches a default off; only the zoom keys are as the window
// record says. A notification permission asked without the user's gesture, as chat pages ask
// when they connect, is the runtime's to prompt for too: never refused, never answered for it.
TEST_F(Host, TheEnginesOwnPromptsKeysAndDialogsStayOn) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string record = fake_record();
  EXPECT_EQ(lines_starting(record, "QueryInterface "), std::vector<std::string>{}) << record;
  EXPECT_EQ(lines_starting(record, "add_PermissionRequested"), std::vector<std::string>{});

  // Each kind the engine raises, from the built-in page and from the chat page: the state stays
  // the engine's default (0), with which the engine asks the user and remembers the answer.
  const struct {
    const char* what;
    int kind;  // COREWEBVIEW2_PERMISSION_KIND
  } kinds[] = {{"microphone", 1},
               {"camera", 2},
               {"geolocation", 3},
               {"notifications", 4},
               {"other sensors", 5},
               {"clipboard read", 6},
               {"automatic downloads", 7},
               {"file read and write", 8},
               {"autoplay", 9},
               {"local fonts", 10},
               {"window management", 12}};
  for (const std::wstring& page : {start_page, chat_page}) {
    fake_commit(0, page.c_str());
    for (const auto& k : kinds) {
      for (int gesture : {1, 0}) {
        SCOPED_TRACE(narrow(page) + " " + k.what + (gesture ? "" : " without a gesture"));
        EXPECT_EQ(fake_permission_requested(page.c_str(), k.kind, gesture), 0);
      }
    }
  }
  EXPECT_EQ(lines_starting(fake_record(), "QueryInterface "), std::vector<std::string>{})
      << fake_record();

  // Switches that the host leaves as the engine has them (-1) or sets on, never off.
  for (const char* name :
       {"AreBrowserAcceleratorKeysEnabled", "AreDefaultScriptDialogsEnabled",
        "AreDefaultContextMenusEnabled", "IsStatusBarEnabled", "IsBuiltInErrorPageEnabled"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(fake_setting(name), 0);
  }
  EXPECT_EQ(fake_setting("IsZoomControlEnabled"),
            ctx_.config.windows.at(0).zoom_hotkeys_enabled ? 1 : 0);
}

// A page's fullscreen element takes the whole monitor: the window loses its frame and covers it,
// the web view follows, the window page service reports it; when the element goes, the window
// has its style and placement back exactly, whether it was restored or maximised before.
TEST_F(Host, AFullscreenElementCoversTheMonitorAndGivesTheWindowBack) {
  start();
  for (int show : {SW_SHOWNORMAL, SW_SHOWMAXIMIZED}) {
    SCOPED_TRACE(show == SW_SHOWNORMAL ? "restored" : "maximised");
    ShowWindow(hwnd_, show);
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(hwnd_, &placement));
    RECT before{};
    GetWindowRect(hwnd_, &before);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT& m = monitor.rcMonitor;
    fake_clear_log();

    // The engine may say so more than once; the second time changes nothing.
    ASSERT_EQ(fake_fullscreen_element(1), 1);
    fake_fullscreen_element(1);
    const LONG_PTR full_style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    EXPECT_EQ(full_style & WS_OVERLAPPEDWINDOW, 0);
    EXPECT_NE(full_style & WS_POPUP, 0);
    RECT outer{}, client{};
    GetWindowRect(hwnd_, &outer);
    GetClientRect(hwnd_, &client);
    EXPECT_TRUE(EqualRect(&outer, &m))
        << outer.left << "," << outer.top << " " << outer.right << "," << outer.bottom;
    EXPECT_EQ(client.right, m.right - m.left);
    EXPECT_EQ(client.bottom, m.bottom - m.top);
    auto bounds = lines_starting(fake_record(), "put_Bounds ");
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.back(), "put_Bounds 0 0 " + std::to_string(m.right - m.left) + "x" +
                                 std::to_string(m.bottom - m.top));
    auto state = engine_->window("main");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->fullscreen);
    EXPECT_FALSE(state->maximized);
    EXPECT_FALSE(state->decorated);

    fake_fullscreen_element(0);
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWL_STYLE), style);
    WINDOWPLACEMENT after{};
    after.length = sizeof after;
    ASSERT_TRUE(GetWindowPlacement(hwnd_, &after));
    EXPECT_EQ(after.showCmd, placement.showCmd);
    EXPECT_TRUE(EqualRect(&after.rcNormalPosition, &placement.rcNormalPosition));
    GetWindowRect(hwnd_, &outer);
    EXPECT_TRUE(EqualRect(&outer, &before))
        << outer.left << "," << outer.top << " " << outer.right << "," << outer.bottom << " not "
        << before.left << "," << before.top << " " << before.right << "," << before.bottom;
    GetClientRect(hwnd_, &client);
    EXPECT_EQ(
        lines_starting(fake_record(), "put_Bounds ").back(),
        "put_Bounds 0 0 " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    state = engine_->window("main");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->fullscreen);
    EXPECT_EQ(state->maximized, show == SW_SHOWMAXIMIZED);
    EXPECT_TRUE(state->decorated);
    // Leaving again when not fullscreen changes nothing.
    fake_fullscreen_element(0);
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWL_STYLE), style);
  }
}

TEST_F(Host, WebViewFillsTheClientAreaAndFollowsTheWindow) {
  start();
  const UINT dpi = GetDpiForWindow(hwnd_);
  if (const char* expected = std::getenv("MOVRA_TEST_DPI")) {
    EXPECT_EQ(dpi, std::stoul(expected));
  }
  const auto w = std::lround(1200.0 * dpi / 96), h = std::lround(820.0 * dpi / 96);
  // The bounds given at creation: 1200 x 820 at 100 %, 1800 x 1230 at 150 %.
  RECT client{};
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.right, w);
  EXPECT_EQ(client.bottom, h);

  SetWindowPos(hwnd_, nullptr, 0, 0, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  GetClientRect(hwnd_, &client);
  auto bounds = lines_starting(fake_record(), "put_Bounds ");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(),
            "put_Bounds 0 0 " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
  fake_clear_log();

  SetWindowPos(hwnd_, nullptr, 40, 30, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  EXPECT_EQ(lines_starting(fake_record(), "NotifyParentWindowPositionChanged").size(), 1u);
  fake_clear_log();

  ShowWindow(hwnd_, SW_MINIMIZE);
  EXPECT_EQ(lines_starting(fake_record(), "put_IsVisible "),
            std::vector<std::string>{"put_IsVisible off"});
  EXPECT_EQ(lines_starting(fake_record(), "put_Bounds ").size(), 0u) << "never 0 x 0";
  ShowWindow(hwnd_, SW_RESTORE);
  EXPECT_EQ(lines_starting(fake_record(), "put_IsVisible "),
            (std::vector<std::string>{"put_IsVisible off", "put_IsVisible on"}));
  fake_clear_log();

  SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(lines_starting(fake_record(), "MoveFocus "), std::vector<std::string>{"MoveFocus 0"});
}

TEST_F(Host, ClosingTheWindowClosesTheWebViewOnceAndEndsWithZero) {
  start();
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(engine_->run(), 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(lines_starting(fake_record(), "Close").size(), 1u) << fake_record();
  // The fullscreen handler is taken back from the web view before it closes.
  EXPECT_NE(fake_record().find("remove_ContainsFullScreenElementChanged\nClose\n"),
            std::string::npos)
      << fake_record();
}

// Runs this thread's message loop until `done()` holds or `ms` milliseconds have passed; whether
// it held.
bool pump_until(const std::function<bool()>& done, int ms = 2000) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms);
  while (!done()) {
    if (GetTickCount64() >= until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

std::size_t count_lines(std::string_view head) {
  return lines_starting(fake_record(), head).size();
}

const std::wstring stopped_page = L"http://app.invalid/stopped.html";

// One ProcessFailed kind and what the host does about it, with the chat page shown: loads the
// page again in the same web view, makes a new environment and controller that open it, or
// leaves the failure to the runtime (which shows its own error page in the frames of a frame's
// render process that exited, and starts the other processes again).
struct failure_case {
  const char* what;
  int kind;
  std::size_t environments, controllers;  // made anew
  bool navigates;                         // to the chat page, within 2 s
};

class HostFailure : public Host, public testing::WithParamInterface<failure_case> {};

TEST_P(HostFailure, TheWindowGetsItsPageBackOrLeavesItToTheRuntime) {
  const failure_case& c = GetParam();
  start();
  fake_commit(0, chat_page.c_str());
  fake_navigation_completed();
  fake_clear_log();

  ASSERT_EQ(fake_process_failed(c.kind), 1) << "one handler";
  const std::string chat = "Navigate " + narrow(chat_page);
  // Within 2 s where the host acts; anything late from one that leaves it would show in 0.5 s.
  const bool navigated =
      pump_until([&] { return count_lines(chat) > 0; }, c.navigates ? 2000 : 500);
  const std::string record = fake_record();
  EXPECT_EQ(navigated, c.navigates) << record;
  EXPECT_EQ(lines_starting(record, "CreateEnvironment").size(), c.environments) << record;
  EXPECT_EQ(lines_starting(record, "CreateCoreWebView2Controller").size(), c.controllers) << record;
  if (c.environments > 0) {
    // The old web view's handlers went before it closed; the new one has every handler, its
    // settings and scripts, with the same profile, before it navigates.
    EXPECT_NE(record.find("remove_ProcessFailed\nremove_ContainsFullScreenElementChanged\nClose\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("user data " + narrow(data_dir_.native()) + "\n"), std::string::npos);
    EXPECT_EQ(lines_starting(record, "add_ProcessFailed").size(), 1u);
    EXPECT_LT(record.find("AddScriptToExecuteOnDocumentCreated"), record.find(chat));
  } else {
    EXPECT_EQ(lines_starting(record, "Close").size(), 0u) << record;
  }
  // The web view in the window now (the same or the new one) carries the chat page and answers a
  // built-in page's calls as before.
  EXPECT_EQ(fake_navigation_starting(0, chat_page.c_str()), 0);
  fake_commit(0, chat_page.c_str());
  fake_commit(0, start_page.c_str());
  fake_clear_log();
  fake_web_message(0, start_page.c_str(), widen("1\n" + greet_call).c_str(), 1);
  EXPECT_EQ(take_posts(), std::vector<std::string>{posted("top", "1\n" + greeted)});
  EXPECT_TRUE(IsWindowVisible(hwnd_));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostFailure,
                         testing::Values(failure_case{"render process exited", 1, 0, 0, true},
                                         failure_case{"a frame's render process exited", 3, 0, 0,
                                                      false},
                                         failure_case{"browser process exited", 0, 1, 1, true},
                                         failure_case{"utility process exited", 4, 0, 0, false},
                                         failure_case{"sandbox helper exited", 5, 0, 0, false},
                                         failure_case{"GPU process exited", 6, 0, 0, false},
                                         failure_case{"unknown process exited", 9, 0, 0, false}),
                         [](const testing::TestParamInfo<failure_case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Three failures within a minute, of the page's render process or of the browser process, put
// the built-in error page in the window, and a fourth loads nothing: the page only comes back when
// the user asks for it on the error page, and then the count starts afresh. A frame's render
// process that exits does not count, however often: the runtime shows its error page in those
// frames, and the page stays as it is.
TEST_F(Host, TheThirdFailureWithinAMinuteShowsTheErrorPageUntilTheUserAsks) {
  start();
  fake_commit(0, chat_page.c_str());
  const std::string chat = "Navigate " + narrow(chat_page);
  const std::string stopped = "Navigate " + narrow(stopped_page);
  for (int round = 0; round < 2; ++round) {
    fake_clear_log();
    for (int frames = 0; frames < 3; ++frames) fake_process_failed(3);
    fake_process_failed(1);
    ASSERT_TRUE(pump_until([&] { return count_lines(chat) == 1; })) << fake_record();
    pump_until([] { return false; }, 300);  // nothing more comes
    EXPECT_EQ(count_lines("Navigate"), 1u) << fake_record();
    fake_commit(0, chat_page.c_str());
  }
  // The third, of the browser process: a new web view, with the error page.
  fake_clear_log();
  fake_process_failed(0);
  ASSERT_TRUE(pump_until([&] { return count_lines(stopped) == 1; })) << fake_record();
  EXPECT_EQ(count_lines("CreateEnvironment"), 1u);
  EXPECT_EQ(count_lines(chat), 0u);
  EXPECT_EQ(fake_navigation_starting(0, stopped_page.c_str()), 0) << "the host's own";
  const std::string page = resource(stopped_page);
  EXPECT_EQ(page.substr(0, page.find("\n\n")), "200 OK\nContent-Type: text/html");
  EXPECT_NE(page.find("Movra stopped unexpectedly"), std::string::npos);
  EXPECT_NE(page.find(">Reload</button>"), std::string::npos);
  fake_commit(0, stopped_page.c_str());
  fake_navigation_completed();

  // On the error page, a failure shows the error page again, never the chat page.
  fake_clear_log();
  fake_process_failed(1);
  ASSERT_TRUE(pump_until([&] { return count_lines(stopped) == 1; })) << fake_record();
  pump_until([] { return false; }, 300);
  EXPECT_EQ(count_lines(chat), 0u);
  fake_commit(0, stopped_page.c_str());

  // The user's Reload: the error page opens the chat page, and the next failure loads it again.
  EXPECT_EQ(fake_navigation_starting(0, chat_page.c_str()), 0);
  fake_commit(0, chat_page.c_str());
  fake_clear_log();
  fake_process_failed(1);
  EXPECT_TRUE(pump_until([&] { return count_lines(chat) == 1; })) << fake_record();
}

// The window's own navigations go only to web pages and the built-in origin: a file: address and
// every other scheme are cancelled, whoever asks; sign-in pages of other sites go ahead. Frames
// keep their own rules (FrameNavigationsGoOnlyWhereAFrameMay).
TEST_F(Host, TopLevelNavigationsGoOnlyToWebPagesAndTheBuiltInOrigin) {
  start();
  struct {
    std::wstring top, target;
    int cancelled;
  } cases[] = {
      {chat_page, L"https://login.example.com/oauth?x=1", 0},
      {chat_page, L"http://example.com/", 0},
      {chat_page, L"HTTPS://EXAMPLE.COM/", 0},
      {chat_page, L"file:///C:/Windows/win.ini", 1},
      {chat_page, L"FILE://server/share/x.html", 1},
      {chat_page, L"ftp://example.com/", 1},
      {chat_page, L"data:text/html,<p>x", 1},
      {chat_page, L"about:blank", 1},
      {chat_page, L"ms-settings:privacy", 1},
      {chat_page, L"mailto:a@example.com", 1},
      {chat_page, L"view-source:https://example.com/", 1},
      {start_page, L"file:///C:/x.html", 1},
      {start_page, chat_page, 0},
      {start_page, L"http://app.invalid/main.js", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.top) + " -> " + narrow(c.target));
    fake_commit(0, c.top.c_str());
    EXPECT_EQ(fake_navigation_starting(0, c.target.c_str()), c.cancelled);
  }
  // A frame of the chat page may still hold a document the page makes itself.
  fake_commit(0, chat_page.c_str());
  EXPECT_EQ(fake_navigation_starting(fake_create_frame(0), L"data:text/html,<p>x"), 0);
}

// A frame's navigation goes where the window's own may, and also to the documents a page makes
// itself (about:, data:, blob:), as on GTK: a file: address, javascript: and every other scheme
// are cancelled, in a frame of the chat page and in a frame of that frame. The built-in origin
// stays out of the chat page's frames, and a built-in page's frames keep their own stricter rule
// (NoRemotePageReachesTheBuiltInOrigin).
TEST_F(Host, FrameNavigationsGoOnlyWhereAFrameMay) {
  start();
  struct {
    std::wstring top, target;
    int cancelled;
  } cases[] = {
      {chat_page, L"https://example.com/embed?x=1", 0},
      {chat_page, L"HTTP://EXAMPLE.COM/", 0},
      {chat_page, L"about:blank", 0},
      {chat_page, L"about:srcdoc", 0},
      {chat_page, L"data:text/html,<p>x", 0},
      {chat_page, L"blob:https://movra.orvane.com/6c1a4f3e-0d52-4a8e-9d0b-2f1e5a7c9b01", 0},
      {chat_page, L"file:///C:/Windows/win.ini", 1},
      {chat_page, L"FILE://server/share/x.html", 1},
      {chat_page, L"movra-custom://open?x=1", 1},
      {chat_page, L"ms-settings:privacy", 1},
      {chat_page, L"javascript:alert(1)", 1},
      {chat_page, L"ftp://example.com/", 1},
      {chat_page, L"https:example.com", 1},
      {chat_page, L"", 1},
      {chat_page, start_page, 1},
      {chat_page, L"http://app.invalid", 1},
      {start_page, start_page, 0},
      {start_page, L"about:blank", 0},
      {start_page, L"file:///C:/x.html", 1},
      {start_page, L"javascript:alert(1)", 1},
  };
  for (int depth : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(depth) + ": " + narrow(c.top) + " -> " + narrow(c.target));
      fake_commit(0, c.top.c_str());
      int frame = 0;
      for (int level = 0; level < depth; ++level) frame = fake_create_frame(frame);
      ASSERT_GT(frame, 0);
      EXPECT_EQ(fake_navigation_starting(frame, c.target.c_str()), c.cancelled);
    }
  }
}

// The prompt about a page that does not respond, among this thread's windows: a dialog owned by
// `owner`.
HWND find_prompt(HWND owner) {
  struct search {
    HWND owner, found;
  } s{owner, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        wchar_t cls[16] = L"";
        GetClassNameW(h, cls, 16);
        if (std::wstring_view(cls) != L"#32770" || GetWindow(h, GW_OWNER) != s->owner ||
            !IsWindowVisible(h))
          return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::wstring text_of(HWND h) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The dialog's title and its controls' texts, one a line.
std::string texts_of(HWND dialog) {
  std::wstring all = text_of(dialog);
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM p) -> BOOL {
        *reinterpret_cast<std::wstring*>(p) += L"\n" + text_of(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return narrow(all);
}

void click(HWND dialog, const wchar_t* label) {
  HWND button = FindWindowExW(dialog, nullptr, L"Button", label);
  ASSERT_NE(button, nullptr) << narrow(label);
  SendMessageW(button, BM_CLICK, 0, 0);
}

// What the test does once the prompt is on the screen (run from a timer inside the dialog's own
// message loop), and what it saw.
struct prompt_driver {
  static inline std::function<void(HWND)> act;
  static inline HWND owner = nullptr;
  static inline std::vector<std::string> seen;  // the texts of each prompt acted on

  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = find_prompt(owner);
    if (!dialog || !act) return;
    seen.push_back(texts_of(dialog));
    auto now = std::exchange(act, nullptr);
    now(dialog);
  }

  // Lets `act` answer the next prompt; runs the message loop until it has been answered and
  // closed, or `ms` have passed. Whether a prompt came.
  static bool answer(HWND window, std::function<void(HWND)> how, int ms = 3000) {
    owner = window;
    act = std::move(how);
    const std::size_t before = seen.size();
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, tick);
    pump_until([&] { return seen.size() > before && !find_prompt(window); }, ms);
    KillTimer(nullptr, timer);
    act = nullptr;
    return seen.size() > before;
  }
};

// A page whose process does not respond gets a prompt naming it, with Wait and Reload, once while
// the runtime keeps reporting it. Reload ends the page's process with its controller and opens
// the page in a new one (in the same environment); a page that answers again closes the prompt;
// Wait holds the next prompt back for 10 s; a crash closes it and loads the page again.
TEST_F(Host, AHungPageGetsAPromptToWaitOrReload) {
  start();
  fake_commit(0, chat_page.c_str());
  fake_navigation_completed();
  fake_clear_log();
  const std::string chat = "Navigate " + narrow(chat_page);

  fake_process_failed(2);
  ASSERT_TRUE(prompt_driver::answer(hwnd_, [](HWND dialog) {
    fake_process_failed(2);  // reported again while asking: no second prompt
    fake_process_failed(2);
    click(dialog, L"&Reload");
  }));
  const std::string& prompt = prompt_driver::seen.back();
  EXPECT_EQ(prompt.substr(0, prompt.find('\n')), "Movra");
  for (const char* text :
       {"The page is not responding", "https://movra.orvane.com/chat.html", "&Wait", "&Reload"})
    EXPECT_NE(prompt.find(text), std::string::npos) << text << " in\n" << prompt;
  EXPECT_TRUE(pump_until([&] { return count_lines(chat) == 1; })) << fake_record();
  std::string record = fake_record();
  EXPECT_EQ(lines_starting(record, "Close").size(), 1u) << record;
  EXPECT_EQ(lines_starting(record, "CreateCoreWebView2Controller").size(), 1u);
  EXPECT_EQ(lines_starting(record, "CreateEnvironment").size(), 0u);
  EXPECT_FALSE(find_prompt(hwnd_));
  fake_commit(0, chat_page.c_str());

  // The page answers again by itself: the prompt goes, and nothing else happens.
  fake_clear_log();
  fake_process_failed(2);
  // (The earlier prompt's script, in the web view that Reload closed, completes too: it closes
  // nothing now.)
  ASSERT_TRUE(prompt_driver::answer(hwnd_, [](HWND) { EXPECT_GE(fake_page_answers(), 1); }));
  EXPECT_EQ(count_lines("ExecuteScript"), 1u);
  // A crash while asking: the prompt goes, and the page is loaded again.
  fake_process_failed(2);
  ASSERT_TRUE(prompt_driver::answer(hwnd_, [](HWND) { fake_process_failed(1); }));
  EXPECT_TRUE(pump_until([&] { return count_lines(chat) == 1; })) << fake_record();
  EXPECT_EQ(count_lines("Close"), 0u);
  fake_commit(0, chat_page.c_str());

  // Wait: the reports of the next 10 s ask nothing; the first one after them asks again.
  fake_process_failed(2);
  ASSERT_TRUE(prompt_driver::answer(hwnd_, [](HWND dialog) { click(dialog, L"&Wait"); }));
  const ULONGLONG waited = GetTickCount64();
  fake_process_failed(2);
  EXPECT_FALSE(prompt_driver::answer(
      hwnd_, [](HWND dialog) { click(dialog, L"&Wait"); }, 500));
  const auto elapsed = static_cast<int>(GetTickCount64() - waited);
  pump_until([] { return false; }, std::max(0, 10'200 - elapsed));
  fake_clear_log();
  fake_process_failed(2);
  EXPECT_TRUE(prompt_driver::answer(hwnd_, [](HWND dialog) { click(dialog, L"&Wait"); }));
  record = fake_record();
  EXPECT_EQ(lines_starting(record, "Navigate").size(), 0u) << record;
  EXPECT_EQ(lines_starting(record, "Close").size(), 0u) << record;
}

// Standard error, written to a file while this lives.
class stderr_capture {
 public:
  stderr_capture() {
    std::fflush(stderr);
    saved_ = _dup(2);
    const int file =
        _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (file >= 0) {
      _dup2(file, 2);
      _close(file);
    }
  }
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  ~stderr_capture() { restore(); }

  // What was written so far; standard error is as it was from then on.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    _dup2(saved_, 2);
    _close(saved_);
    saved_ = -1;
  }

  std::filesystem::path path_ = std::filesystem::temp_directory_path() / L"movra-host-stderr.txt";
  int saved_ = -1;
};

// The browser process has gone, and the window's web view cannot be made again (its environment
// or its controller fails): the window, empty now, says why on standard error and asks "Movra
// stopped unexpectedly". Reload tries again, and with the runtime working again the page is back;
// Close closes the window as the user closing it would.
TEST_F(Host, AWebViewThatCannotBeMadeAgainAsksToReloadOrClose) {
  start();
  fake_commit(0, chat_page.c_str());
  fake_navigation_completed();
  const std::string chat = "Navigate " + narrow(chat_page);
  struct {
    const char* what;
    HRESULT env, controller;
    std::string why;                        // on standard error
    std::size_t environments, controllers;  // asked for until the page is back
  } cases[] = {
      {"environment", E_ACCESSDENIED, S_OK,
       "the WebView2 environment could not be created for the user data folder ", 2, 1},
      {"controller", S_OK, E_OUTOFMEMORY, "the WebView2 web view could not be created: ", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fake_config failing{0, S_OK, c.env, c.controller, S_OK};
    fake_configure(&failing);
    fake_clear_log();
    stderr_capture errors;
    ASSERT_EQ(fake_process_failed(0), 1);
    ASSERT_TRUE(prompt_driver::answer(
        hwnd_,
        [](HWND dialog) {
          fake_configure(nullptr);  // the runtime works again
          click(dialog, L"&Reload");
        },
        10'000))
        << fake_record();
    const std::string said = errors.text();
    const std::string& dialog = prompt_driver::seen.back();
    EXPECT_EQ(dialog.substr(0, dialog.find('\n')), "Movra");
    for (const char* text : {"Movra stopped unexpectedly", "&Reload", "&Close"})
      EXPECT_NE(dialog.find(text), std::string::npos) << text << " in\n" << dialog;
    EXPECT_NE(said.find("movra: the window's web view could not be made again: " + c.why),
              std::string::npos)
        << said;
    EXPECT_TRUE(pump_until([&] { return count_lines(chat) == 1; })) << fake_record();
    const std::string record = fake_record();
    EXPECT_EQ(lines_starting(record, "CreateEnvironment").size(), c.environments) << record;
    EXPECT_EQ(lines_starting(record, "CreateCoreWebView2Controller").size(), c.controllers)
        << record;
    // The new web view carries the page and shows it.
    EXPECT_EQ(fake_navigation_starting(0, chat_page.c_str()), 0);
    fake_commit(0, chat_page.c_str());
    fake_navigation_completed();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
  }

  // Only the user's choice answers: not a close of the dialog itself (Escape, Alt+F4). Close: the
  // window goes, and nothing is tried again.
  const fake_config failing{0, S_OK, S_OK, E_OUTOFMEMORY, S_OK};
  fake_configure(&failing);
  fake_clear_log();
  stderr_capture errors;
  ASSERT_EQ(fake_process_failed(0), 1);
  ASSERT_TRUE(prompt_driver::answer(
      hwnd_,
      [](HWND dialog) {
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindowVisible(dialog));  // still asking
        click(dialog, L"&Close");
      },
      10'000))
      << fake_record();
  EXPECT_NE(errors.text().find("movra: the window's web view could not be made again: "),
            std::string::npos);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd_); }));
  EXPECT_FALSE(engine_->window("main"));
  EXPECT_EQ(count_lines("CreateCoreWebView2Controller"), 1u) << fake_record();
  EXPECT_EQ(count_lines("Navigate"), 0u) << fake_record();
}

// The browser arguments let media play with sound before the user has touched the page (a chat's
// sound for a message), beside the default arguments or the record's own, which replace the
// defaults; a record that names an autoplay policy keeps its own.
TEST_F(Host, TheBrowserArgumentsLetMediaPlayWithSoundBesideTheirOwn) {
  const std::string defaults = "--disable-features=msWebOOUI,msPdfOOUI";
  const std::string autoplay = "--autoplay-policy=no-user-gesture-required";
  struct {
    const char* what;
    std::optional<std::string> own, proxy;
    std::string arguments;
  } cases[] = {
      {"the defaults", std::nullopt, std::nullopt, defaults + " " + autoplay},
      {"the record's own", "--lang=de --enable-features=A,B", std::nullopt,
       "--lang=de --enable-features=A,B " + autoplay},
      {"the record's own, none", "", std::nullopt, autoplay},
      {"the record's own autoplay policy", "--autoplay-policy=user-gesture-required", std::nullopt,
       "--autoplay-policy=user-gesture-required"},
      {"a proxy", std::nullopt, "http://proxy.example:3128",
       defaults + " " + autoplay + " --proxy-server=http://proxy.example:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::window_record& record = ctx_.config.windows.at(0);
    record.additional_browser_args = c.own;
    record.proxy_url = c.proxy;
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(lines_starting(fake_record(), "options arguments="),
              std::vector<std::string>{"options arguments=" + c.arguments +
                                       " language= target=130.0.2849.80 sso=off"});
  }
}

// The chat page's unread count, from its title until the page calls the Badging API and from its
// Badging API calls after that, shows in the window's title and as an overlay on its taskbar
// button. Frames have no say, nor does a text that is no signal or a signal of a document that a
// page of another origin has replaced; a new document starts with no count.
TEST_F(Host, ThePagesUnreadCountShowsInTheTitleAndOnTheTaskbarButton) {
  start();
  record_taskbar();
  fake_commit(0, chat_page.c_str());
  const int frame = fake_create_frame(0);
  ASSERT_GT(frame, 0);
  const auto signal = [](int from, const wchar_t* text, const std::wstring& source = chat_page) {
    return [=] { fake_web_message(from, source.c_str(), text, 1); };
  };
  const auto title = [](const wchar_t* text) { return [=] { fake_title_changed(text); }; };
  const auto commit = [] { fake_commit(0, chat_page.c_str()); };
  const std::string dot = "\xe2\x80\xa2";
  struct {
    const char* what;
    std::function<void()> act;
    std::string title;
    std::vector<std::string> taskbar;
  } steps[] = {
      {"a count in the page's title",
       title(L"(3) Chat"),
       "(3) Movra",
       {"overlay 3 3 unread messages"}},
      {"a title without one", title(L"Chat"), "Movra", {"overlay none"}},
      {"a count above nine", title(L"[12] Chat"), "(12) Movra", {"overlay 9+ 12 unread messages"}},
      {"a frame's signal", signal(frame, L"badge 5"), "(12) Movra", {}},
      {"a text that is no signal", signal(0, L"badge five"), "(12) Movra", {}},
      {"a signal of another origin's page",
       signal(0, L"badge 5", L"https://evil.example/"),
       "(12) Movra",
       {}},
      {"the Badging API", signal(0, L"badge 5"), "(5) Movra", {"overlay 5 5 unread messages"}},
      {"the title counts no longer", title(L"(7) Chat"), "(5) Movra", {}},
      {"a mark", signal(0, L"badge"), dot + " Movra", {"overlay dot Unread messages"}},
      {"a notification permission asked",
       signal(0, L"notification-permission"),
       dot + " Movra",
       {}},
      {"cleared", signal(0, L"badge 0"), "Movra", {"overlay none"}},
      {"one", signal(0, L"badge 1"), "(1) Movra", {"overlay 1 1 unread message"}},
      {"a new document", commit, "Movra", {"overlay none"}},
      {"whose title counts again",
       title(L"(4) Chat"),
       "(4) Movra",
       {"overlay 4 4 unread messages"}},
      {"a reload, whose title is the same", commit, "Movra", {"overlay none"}},
      {"once it has loaded",
       [] { fake_navigation_completed(); },
       "(4) Movra",
       {"overlay 4 4 unread messages"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(narrow(text_of(hwnd_)), step.title);
    EXPECT_EQ(take_taskbar(), step.taskbar);
  }
  EXPECT_EQ(take_posts(), std::vector<std::string>{}) << "no signal reaches the bridge";
}

// When the shell makes the window's taskbar button again (Explorer restarted), the button gets
// what it showed again; a window that never showed a count has nothing to give it.
TEST_F(Host, TheTaskbarButtonGetsItsOverlayAgainWhenTheShellMakesItAgain) {
  start();
  record_taskbar();
  fake_commit(0, chat_page.c_str());
  const UINT button_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
  ASSERT_NE(button_created, 0u);
  SendMessageW(hwnd_, button_created, 0, 0);
  EXPECT_EQ(take_taskbar(), std::vector<std::string>{});

  fake_web_message(0, chat_page.c_str(), L"badge 3", 1);
  take_taskbar();
  SendMessageW(hwnd_, button_created, 0, 0);
  EXPECT_EQ(take_taskbar(),
            (std::vector<std::string>{"button created", "overlay 3 3 unread messages"}));
  fake_web_message(0, chat_page.c_str(), L"badge 0", 1);
  take_taskbar();
  SendMessageW(hwnd_, button_created, 0, 0);
  EXPECT_EQ(take_taskbar(), (std::vector<std::string>{"button created", "overlay none"}));
}

// The taskbar button flashes when the count rises (a higher number, or a count or a mark where
// there was none) while the user is in another window; never while the window is in front.
TEST_F(Host, TheTaskbarButtonFlashesWhenTheCountRisesWhileTheUserIsElsewhere) {
  start();
  record_taskbar();
  fake_commit(0, chat_page.c_str());
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  struct {
    const char* what;
    bool in_front;
    const wchar_t* signal;
    bool flashes;
  } steps[] = {
      {"a first count, elsewhere", false, L"badge 2", true},
      {"a higher one", false, L"badge 3", true},
      {"a lower one", false, L"badge 1", false},
      {"a mark after a count", false, L"badge", false},
      {"cleared", false, L"badge 0", false},
      {"a mark after none", false, L"badge", true},
      {"a count, in front", true, L"badge 4", false},
      {"a higher one, in front", true, L"badge 9", false},
      {"a higher one, elsewhere again", false, L"badge 12", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    SetForegroundWindow(step.in_front ? hwnd_ : other);
    ASSERT_EQ(GetForegroundWindow(), step.in_front ? hwnd_ : other);
    take_taskbar();
    fake_web_message(0, chat_page.c_str(), step.signal, 1);
    const auto calls = take_taskbar();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flash"), step.flashes ? 1 : 0)
        << testing::PrintToString(calls);
  }
  DestroyWindow(other);
}

// A stand-in for the shell's taskbar list, registered in this process as CLSID_TaskbarList so
// that the back end's own taskbar button makes it. Its vtable is built here from the slot numbers
// of the platform's reference (3 HrInit, 18 SetOverlayIcon), independently of the back end's
// declaration; every other slot notes "UNEXPECTED slot <n>". It notes "made", "HrInit",
// "SetOverlayIcon <size>px <description>" (or "none"), and "released" when its last reference goes.
namespace taskbar_list {

constexpr GUID clsid{0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
constexpr GUID iid{0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

std::vector<std::string> calls;
HWND window = nullptr;           // the window whose button it expects
HRESULT overlay_result = S_OK;   // what SetOverlayIcon answers
std::vector<HICON> icons_given;  // every icon handed to SetOverlayIcon

struct list {
  const void* const* vtbl;
  LONG refs = 1;
};

HRESULT STDMETHODCALLTYPE query(list* self, REFIID riid, void** out) {
  if (IsEqualGUID(riid, iid) || IsEqualGUID(riid, IID_IUnknown)) {
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(list* self) {
  return static_cast<ULONG>(++self->refs);
}
ULONG STDMETHODCALLTYPE release(list* self) {
  const LONG left = --self->refs;
  if (left == 0) {
    calls.emplace_back("released");
    delete self;
  }
  return static_cast<ULONG>(left);
}
template <std::size_t N>
HRESULT STDMETHODCALLTYPE unexpected_slot(list*) {
  calls.push_back("UNEXPECTED slot " + std::to_string(N));
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE hr_init(list*) {
  calls.emplace_back("HrInit");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE set_overlay_icon(list*, HWND hwnd, HICON icon, LPCWSTR description) {
  EXPECT_EQ(hwnd, window);
  icons_given.push_back(icon);
  const icon_pixels pixels = pixels_of(icon);
  if (icon) {
    EXPECT_GT(pixels.width, 0) << "a live icon";
  }
  calls.push_back("SetOverlayIcon " + (icon ? std::to_string(pixels.width) + "px" : "none") + " " +
                  (description ? narrow(description) : "(null)"));
  return overlay_result;
}

template <std::size_t... I>
std::array<void*, 21> unexpected_slots(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&unexpected_slot<I>)...};
}
const void* const* vtable() {
  static const std::array<void*, 21> slots = [] {
    auto v = unexpected_slots(std::make_index_sequence<21>{});
    v[0] = reinterpret_cast<void*>(&query);
    v[1] = reinterpret_cast<void*>(&add_ref);
    v[2] = reinterpret_cast<void*>(&release);
    v[3] = reinterpret_cast<void*>(&hr_init);
    v[18] = reinterpret_cast<void*>(&set_overlay_icon);
    return v;
  }();
  return slots.data();
}

class factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!IsEqualGUID(riid, IID_IClassFactory) && !IsEqualGUID(riid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    calls.emplace_back("made");
    auto* made = new list{vtable()};
    const HRESULT hr = query(made, riid, out);
    release(made);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace taskbar_list

// The back end's own taskbar button makes the shell's taskbar list once for the window, when it
// first shows a count, gives it each overlay with its description (the icon alive while the shell
// copies it, and destroyed afterwards), keeps it while it works, and makes it again once the shell
// has made the button again after a call failed.
TEST_F(Host, TheShellsTaskbarListIsMadeOnceAndAgainWhenItFailed) {
  start();
  taskbar_list::factory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(taskbar_list::clsid, &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  taskbar_list::window = hwnd_;
  taskbar_list::calls.clear();
  fake_commit(0, chat_page.c_str());
  const int small = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(hwnd_));
  const std::string px = std::to_string(small) + "px";
  const UINT button_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
  const auto badge = [](const wchar_t* text) {
    return [=] { fake_web_message(0, chat_page.c_str(), text, 1); };
  };
  const auto shell_made_button = [&] { SendMessageW(hwnd_, button_created, 0, 0); };
  struct {
    const char* what;
    std::function<void()> act;
    HRESULT overlay_result;
    std::vector<std::string> calls;
  } steps[] = {
      {"a first count",
       badge(L"badge 3"),
       S_OK,
       {"made", "HrInit", "SetOverlayIcon " + px + " 3 unread messages"}},
      {"another", badge(L"badge 4"), S_OK, {"SetOverlayIcon " + px + " 4 unread messages"}},
      {"the button made again, the list working",
       shell_made_button,
       S_OK,
       {"SetOverlayIcon " + px + " 4 unread messages"}},
      {"a call that fails",
       badge(L"badge 5"),
       E_FAIL,
       {"SetOverlayIcon " + px + " 5 unread messages"}},
      {"the button made again after it",
       shell_made_button,
       S_OK,
       {"released", "made", "HrInit", "SetOverlayIcon " + px + " 5 unread messages"}},
      {"cleared", badge(L"badge 0"), S_OK, {"SetOverlayIcon none "}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    taskbar_list::overlay_result = step.overlay_result;
    step.act();
    EXPECT_EQ(std::exchange(taskbar_list::calls, {}), step.calls);
  }
  // Each icon was the program's to free once the shell had it.
  for (HICON icon : taskbar_list::icons_given) {
    if (icon) {
      EXPECT_EQ(pixels_of(icon).width, 0) << "an icon left behind";
    }
  }
  CoRevokeClassObject(cookie);
}

// The overlay is a small icon at the DPI it is drawn for: a red disc, opaque in its middle and
// clear in its corners, with the count in white about its middle; a mark is the disc alone.
TEST(OverlayIcon, IsTheCountInWhiteOnARedDiscTheSizeOfASmallIcon) {
  using shell::unread_badge;
  struct {
    unread_badge badge;
    UINT dpi;
    std::string text;
  } cases[] = {
      {unread_badge::number(3), 96, "3"},   {unread_badge::number(9), 120, "9"},
      {unread_badge::number(10), 96, "9+"}, {unread_badge::number(99, true), 144, "9+"},
      {unread_badge::number(1), 192, "1"},  {unread_badge::mark(), 96, ""},
      {unread_badge::mark(), 144, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.dpi));
    auto icon = shell::wv2::overlay_icon::draw(c.badge, c.dpi);
    ASSERT_TRUE(icon) << icon.error().message;
    const int size = GetSystemMetricsForDpi(SM_CXSMICON, c.dpi);
    EXPECT_EQ(icon->text(), c.text);
    EXPECT_EQ(icon->size(), size);
    const icon_pixels pixels = pixels_of(icon->get());
    ASSERT_EQ(pixels.width, size);
    const auto at = [&](int x, int y) {
      return &pixels.bgra[(static_cast<std::size_t>(y) * size + x) * 4];
    };
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
      EXPECT_EQ(at(x, y)[3], 0) << "a clear corner";
    EXPECT_EQ(at(size / 2, size / 4)[3], 255) << "an opaque disc";
    int red = 0, white = 0;
    long white_x = 0, white_y = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* p = at(x, y);
        if (p[3] < 255) continue;
        if (p[2] > 180 && p[1] < 100 && p[0] < 100) ++red;
        if (p[2] > 200 && p[1] > 200 && p[0] > 200) {
          ++white;
          white_x += x;
          white_y += y;
        }
      }
    }
    EXPECT_GT(red, size * size / 4);
    if (c.text.empty()) {
      EXPECT_EQ(white, 0);
      continue;
    }
    ASSERT_GT(white, size * size / 20) << "the count shows";
    // The count sits about the middle.
    EXPECT_NEAR(static_cast<double>(white_x) / white, size / 2.0, size / 6.0);
    EXPECT_NEAR(static_cast<double>(white_y) / white, size / 2.0, size / 6.0);
  }
  EXPECT_FALSE(shell::wv2::overlay_icon::draw(unread_badge{}, 96)) << "none has no icon";
}

// Runs `program` and pumps this thread's messages until it ends (at most a minute); its exit
// status, or -1 when it could not start or did not end.
int run_pumping(const std::wstring& program) {
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  const ULONGLONG deadline = GetTickCount64() + 60'000;
  while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) !=
             WAIT_OBJECT_0 &&
         GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DWORD status = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &status);
  if (status == STILL_ACTIVE) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hProcess);
  return status == STILL_ACTIVE ? -1 : static_cast<int>(status);
}

// One program per profile, with the product itself as the later start: its profile is
// com.orvane.movra in the local application data, and no WebView2Loader.dll lies beside it, so a
// start that does not hand over ends with 101 (no runtime). This program holds the profile as the
// application does when it opens its window.
TEST_F(Host, ALaterStartOnTheProfileShowsTheRunningWindowAndEndsWithZero) {
  PWSTR local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  data_dir_ = std::filesystem::path(local) / L"com.orvane.movra";
  CoTaskMemFree(local);
  start();
  auto claim = std::make_unique<shell::profile_claim>();
  auto claimed = claim->claim(data_dir_, [this] { engine_->present_windows(); });
  ASSERT_TRUE(claimed) << claimed.error().message;
  ASSERT_EQ(*claimed, shell::profile_claim::outcome::running_here);
  // The window is minimised and another one has the foreground.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ShowWindow(hwnd_, SW_MINIMIZE);
  SetForegroundWindow(other);
  ASSERT_TRUE(IsIconic(hwnd_));
  ASSERT_NE(GetForegroundWindow(), hwnd_);

  EXPECT_EQ(run_pumping(shell::win32::widen(MOVRA_PROGRAM)), 0);
  EXPECT_FALSE(IsIconic(hwnd_)) << "restored";
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_EQ(GetForegroundWindow(), hwnd_);
  DestroyWindow(other);

  // Once this program has let the profile go, a start is the profile's only program again.
  claim.reset();
  app_.reset();
  EXPECT_EQ(run_pumping(shell::win32::widen(MOVRA_PROGRAM)), 101);
}

// --- The settings: zoom, the sites' permissions and data, the window's place, the background ---

// Runs the message loop until `ask` has had its one answer (within 2 s), and returns it.
template <class T>
std::optional<shell::result<T>> answer_of(const std::function<void(shell::done_fn<T>)>& ask) {
  std::optional<shell::result<T>> answer;
  int answers = 0;
  ask([&](shell::result<T> r) {
    ++answers;
    answer = std::move(r);
  });
  pump_until([&] { return answers > 0; });
  pump_until([] { return false; }, 100);  // and no second one
  EXPECT_LE(answers, 1);
  return answer;
}

// The zoom at creation is the window's option, also for the web view made anew after the browser
// process failed, which takes the zoom chosen since; the zoom keys stay off.
TEST_F(Host, ThePagesZoomIsTheOptionsAndFollowsTheSettings) {
  options_.zoom = 1.25;
  start();
  EXPECT_EQ(fake_setting("IsZoomControlEnabled"), 0);
  ASSERT_TRUE(engine_->set_zoom("main", 1.5));
  EXPECT_EQ(lines_starting(fake_record(), "put_ZoomFactor "),
            std::vector<std::string>{"put_ZoomFactor 1.5"});
  EXPECT_FALSE(engine_->set_zoom("main", 0.3)) << "not one of the steps";
  EXPECT_FALSE(engine_->set_zoom("elsewhere", 1.0));
  fake_clear_log();
  fake_process_failed(0);
  ASSERT_TRUE(pump_until([] { return count_lines("Navigate ") > 0; })) << fake_record();
  EXPECT_EQ(lines_starting(fake_record(), "put_ZoomFactor "),
            std::vector<std::string>{"put_ZoomFactor 1.5"});
}

TEST_F(Host, TheZoomAtCreationComesBeforeTheFirstNavigation) {
  options_.zoom = 1.25;
  ASSERT_TRUE(open());
  const std::string record = fake_record();
  EXPECT_EQ(lines_starting(record, "put_ZoomFactor "),
            std::vector<std::string>{"put_ZoomFactor 1.25"});
  EXPECT_LT(record.find("put_ZoomFactor"), record.find("Navigate "));
}

// The runtime's stored answers, by the names the settings page shows, by origin then permission;
// forgetting takes one back to the runtime's default, and only one that is stored.
TEST_F(Host, TheSitesPermissionsAreTheRuntimesAndCanBeForgotten) {
  start();
  fake_store_permission(L"https://chat.example/", 4, 1);
  fake_store_permission(L"https://chat.example/", 2, 2);
  fake_store_permission(L"https://a.example", 6, 1);
  fake_store_permission(L"https://b.example:8443", 42, 2);
  auto list = [&] {
    return answer_of<std::vector<shell::site_permission_entry>>(
        [&](auto done) { engine_->site_permissions(std::move(done)); });
  };
  using shell::site_answer;
  auto listed = list();
  ASSERT_TRUE(listed && *listed) << (listed ? listed->error().message : "no answer");
  EXPECT_EQ(**listed, (std::vector<shell::site_permission_entry>{
                          {"https://a.example", "clipboard-read", site_answer::allow},
                          {"https://b.example:8443", "permission-42", site_answer::block},
                          {"https://chat.example", "camera", site_answer::block},
                          {"https://chat.example", "notifications", site_answer::allow}}));

  const struct {
    std::string origin, permission;
    std::string error;         // empty: forgotten
    std::string runtime_call;  // what the runtime is asked
  } cases[] = {
      {"https://chat.example", "notifications", "", "SetPermissionState 4 https://chat.example/ 0"},
      {"https://b.example:8443", "permission-42", "",
       "SetPermissionState 42 https://b.example:8443 0"},
      {"https://chat.example", "notifications",
       "no stored answer for notifications of https://chat.example", ""},
      {"https://chat.example", "geolocation",
       "no stored answer for geolocation of https://chat.example", ""},
      {"https://other.example", "camera", "no stored answer for camera of https://other.example",
       ""},
      {"https://chat.example", "permission-02",
       "no stored answer for permission-02 of https://chat.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.permission);
    fake_clear_log();
    auto forgotten = answer_of<void>([&](auto done) {
      engine_->forget_site_permission(c.origin, c.permission, std::move(done));
    });
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(forgotten->has_value() ? "" : forgotten->error().message, c.error);
    const auto calls = lines_starting(fake_record(), "SetPermissionState");
    EXPECT_EQ(calls, c.runtime_call.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.runtime_call});
  }
  listed = list();
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ(**listed, (std::vector<shell::site_permission_entry>{
                          {"https://a.example", "clipboard-read", site_answer::allow},
                          {"https://chat.example", "camera", site_answer::block}}));
}

TEST_F(Host, AnOlderRuntimeSaysThatItCannotManageThePermissions) {
  ASSERT_TRUE(open(FAKE_NO_PROFILE4));
  const std::string too_old =
      "this WebView2 runtime is too old to list or forget the sites' "
      "permissions";
  auto listed = answer_of<std::vector<shell::site_permission_entry>>(
      [&](auto done) { engine_->site_permissions(std::move(done)); });
  ASSERT_TRUE(listed && !*listed);
  EXPECT_EQ(listed->error().message, too_old);
  auto forgotten = answer_of<void>([&](auto done) {
    engine_->forget_site_permission("https://chat.example", "camera", std::move(done));
  });
  ASSERT_TRUE(forgotten && !*forgotten);
  EXPECT_EQ(forgotten->error().message, too_old);
}

// The runtime deletes the sites' data (not the profile's settings, which hold the permissions);
// once it has, a window showing a web page loads its start page again, and then the answer
// comes. A window showing a built-in page (the settings page that asked) keeps it.
TEST_F(Host, ClearingTheSiteDataGoesThroughTheRuntimeAndLoadsTheStartPageAgain) {
  start();
  for (const std::wstring& page : {chat_page, start_page}) {
    SCOPED_TRACE(narrow(page));
    fake_commit(0, page.c_str());
    fake_clear_log();
    std::string record_at_answer;
    auto cleared = answer_of<void>([&](auto done) {
      engine_->clear_site_data([&, done = std::move(done)](shell::result<void> r) {
        record_at_answer = fake_record();
        done(std::move(r));
      });
    });
    ASSERT_TRUE(cleared && *cleared);
    EXPECT_EQ(lines_starting(record_at_answer, "ClearBrowsingData"),
              std::vector<std::string>{"ClearBrowsingData 0x180"});
    EXPECT_EQ(lines_starting(record_at_answer, "Navigate "),
              page == chat_page ? std::vector<std::string>{"Navigate " + narrow(start_page)}
                                : std::vector<std::string>{});
    // From the chat page, the host's own navigation to the built-in origin goes ahead.
    if (page == chat_page) {
      EXPECT_EQ(fake_navigation_starting(0, start_page.c_str()), 0);
    }
  }
}

// A saved place is where the window opens: its client area at the place's size, its corner at
// the place, maximised when it was, and the place it is left at is reported as it closes. While
// the page is fullscreen there is no place to keep.
TEST_F(Host, TheWindowOpensAtItsSavedPlaceAndReportsWhereItIsLeft) {
  for (bool maximised : {false, true}) {
    SCOPED_TRACE(maximised ? "maximised" : "restored");
    const shell::window_place place{140, 90, 900, 600, maximised};
    options_.place = place;
    start();
    const UINT dpi = GetDpiForWindow(hwnd_);
    EXPECT_EQ(IsZoomed(hwnd_) != FALSE, maximised);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(hwnd_, &placement));
    EXPECT_EQ(placement.rcNormalPosition.left, std::lround(140.0 * dpi / 96));
    EXPECT_EQ(placement.rcNormalPosition.top, std::lround(90.0 * dpi / 96));
    if (!maximised) {
      RECT client{};
      GetClientRect(hwnd_, &client);
      EXPECT_EQ(client.right, std::lround(900.0 * dpi / 96));
      EXPECT_EQ(client.bottom, std::lround(600.0 * dpi / 96));
    }
    EXPECT_EQ(engine_->place_of("main"), place);

    fake_fullscreen_element(1);
    EXPECT_EQ(engine_->place_of("main"), std::nullopt);
    fake_fullscreen_element(0);
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_EQ(engine_->run(), 0);
    EXPECT_EQ(reporting_->left, std::vector<std::string>{std::string("main 140 90 900x600") +
                                                         (maximised ? " maximised" : "")});
    app_.reset();
  }
}

TEST_F(Host, AWindowMovedAndMaximisedReportsItsRestoredPlace) {
  start();
  const UINT dpi = GetDpiForWindow(hwnd_);
  RECT outer{0, 0, std::lround(700.0 * dpi / 96), std::lround(500.0 * dpi / 96)};
  AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                           0, dpi);
  SetWindowPos(hwnd_, nullptr, std::lround(60.0 * dpi / 96), std::lround(40.0 * dpi / 96),
               outer.right - outer.left, outer.bottom - outer.top, SWP_NOZORDER);
  ShowWindow(hwnd_, SW_MAXIMIZE);
  EXPECT_EQ(engine_->place_of("main"), (shell::window_place{60, 40, 700, 500, true}));
  ShowWindow(hwnd_, SW_MINIMIZE);
  EXPECT_EQ(engine_->place_of("main"), (shell::window_place{60, 40, 700, 500, true}))
      << "minimised from maximised";
  ShowWindow(hwnd_, SW_RESTORE);
  ShowWindow(hwnd_, SW_RESTORE);
  EXPECT_EQ(engine_->place_of("main"), (shell::window_place{60, 40, 700, 500, false}));
}

// What the back end asks of the notification area, one line a call: "add <tooltip>",
// "version <n>", "modify <tooltip>", "delete"; and the picture of the last add or modify.
struct notify_record {
  std::vector<std::string> calls;
  bool refuse_add = false;
  icon_pixels picture;
  HWND window = nullptr;

  shell::wv2::notify_icon_fn fn() {
    return [this](DWORD message, NOTIFYICONDATAW* d) -> BOOL {
      EXPECT_EQ(d->cbSize, sizeof *d);
      EXPECT_EQ(d->uID, shell::wv2::tray_icon_id);
      window = d->hWnd;
      if (d->uFlags & NIF_ICON) picture = pixels_of(d->hIcon);
      switch (message) {
        case NIM_ADD:
          EXPECT_EQ(d->uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP),
                    UINT{NIF_MESSAGE | NIF_ICON | NIF_TIP});
          EXPECT_EQ(d->uCallbackMessage, shell::wv2::tray_callback_message);
          calls.push_back("add " + narrow(d->szTip));
          return refuse_add ? FALSE : TRUE;
        case NIM_SETVERSION:
          calls.push_back("version " + std::to_string(d->uVersion));
          return TRUE;
        case NIM_MODIFY:
          calls.push_back("modify " + narrow(d->szTip));
          return TRUE;
        case NIM_DELETE:
          calls.emplace_back("delete");
          return TRUE;
        default:
          calls.push_back("message " + std::to_string(message));
          return FALSE;
      }
    };
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class Background : public Host {
 protected:
  void start_in_background(int flags = 0) {
    start(flags);
    win()->use_notify_icon(tray_.fn());
    auto on = engine_->set_background(true);
    ASSERT_TRUE(on) << on.error().message;
    ASSERT_NE(tray_.window, nullptr);
  }
  shell::wv2::engine* win() { return static_cast<shell::wv2::engine*>(engine_); }
  // What the shell reports of a click or a key on the icon (NOTIFYICON_VERSION_4).
  void tray_event(UINT event) {
    SendMessageW(tray_.window, shell::wv2::tray_callback_message, 0,
                 MAKELPARAM(event, shell::wv2::tray_icon_id));
  }
  void tray_command(UINT command) { SendMessageW(tray_.window, WM_COMMAND, command, 0); }

  notify_record tray_;
};

TEST_F(Background, TheIconShowsTheProgramsCountAndComesBackWithTheTaskbar) {
  start_in_background();
  EXPECT_TRUE(engine_->background().available);
  EXPECT_EQ(tray_.take(), (std::vector<std::string>{"add Movra", "version 4"}));
  const icon_pixels plain = tray_.picture;
  ASSERT_GT(plain.width, 0);

  const struct {
    const char* badge;
    std::string tooltip;
  } counts[] = {{"badge 3", "Movra \u2013 3 unread"},
                {"badge 12", "Movra \u2013 9+ unread"},
                {"badge", "Movra \u2013 unread"},
                {"badge 0", "Movra"}};
  fake_commit(0, chat_page.c_str());
  for (const auto& c : counts) {
    SCOPED_TRACE(c.badge);
    fake_web_message(0, chat_page.c_str(), widen(c.badge).c_str(), 1);
    EXPECT_EQ(tray_.take(), std::vector<std::string>{"modify " + c.tooltip});
    // The disc's red on the program's icon, above the count's text, while there is a count.
    const int size = tray_.picture.width, disc = size * 3 / 4;
    const std::size_t at = (static_cast<std::size_t>(size - disc + 1) * size + size - disc / 2) * 4;
    ASSERT_EQ(tray_.picture.bgra.size(), plain.bgra.size());
    const bool red = tray_.picture.bgra[at + 2] > 180 && tray_.picture.bgra[at + 1] < 90;
    EXPECT_EQ(red, std::string(c.badge) != "badge 0");
    EXPECT_EQ(tray_.picture.bgra == plain.bgra, std::string(c.badge) == "badge 0");
  }
  // The same count again changes nothing.
  fake_web_message(0, chat_page.c_str(), L"badge 0", 1);
  EXPECT_EQ(tray_.take(), std::vector<std::string>{});

  // Explorer made the taskbar anew: the icon is added again, with the count now.
  fake_web_message(0, chat_page.c_str(), L"badge 2", 1);
  tray_.take();
  SendMessageW(tray_.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(tray_.take(), (std::vector<std::string>{"add Movra \u2013 2 unread", "version 4"}));

  ASSERT_TRUE(engine_->set_background(false));
  EXPECT_EQ(tray_.take(), std::vector<std::string>{"delete"});
  EXPECT_FALSE(IsWindow(tray_.window));
}

// While it runs in the background, closing the main window hides it (its page goes on, hidden,
// and the place it was left at is reported); the icon, a later start and "Show Movra" bring it
// back, and "Quit Movra" ends the program with 0, the hidden window too.
TEST_F(Background, ClosingTheMainWindowHidesItUntilTheUserAsksForItAgain) {
  start_in_background();
  const auto show_again = std::vector<std::function<void()>>{
      [&] { tray_event(NIN_SELECT); },
      [&] { tray_event(NIN_KEYSELECT); },
      [&] { tray_command(shell::wv2::tray_show); },
      [&] { engine_->present_windows(); },
  };
  for (const auto& show : show_again) {
    fake_clear_log();
    reporting_->left.clear();
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd_));
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_EQ(reporting_->left.size(), 1u);
    EXPECT_EQ(lines_starting(fake_record(), "put_IsVisible "),
              std::vector<std::string>{"put_IsVisible off"});
    EXPECT_EQ(count_lines("Close"), 0u) << "the page goes on";
    show();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(GetForegroundWindow(), hwnd_);
    EXPECT_EQ(lines_starting(fake_record(), "put_IsVisible "),
              (std::vector<std::string>{"put_IsVisible off", "put_IsVisible on"}));
  }
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  tray_command(shell::wv2::tray_quit);
  EXPECT_EQ(engine_->run(), 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(count_lines("Close"), 1u);
  app_.reset();
  EXPECT_EQ(tray_.take().back(), "delete");
}

// The calls that take the web view out of view and back, in order.
std::vector<std::string> view_calls() {
  std::vector<std::string> out;
  for (const std::string& line : lines_starting(fake_record(), "put_"))
    if (line.starts_with("put_IsVisible ") || line.starts_with("put_MemoryUsageTargetLevel "))
      out.push_back(line);
  return out;
}

// Minimised, or hidden while the program runs in the background, the web view draws nothing and
// the runtime is asked to keep its memory low; back in view, both are undone, once each way. The
// page is never suspended (the double fails any other call, TrySuspend too), so it goes on
// receiving. A web view made anew while the window is out of view (the browser process failed)
// starts out of view and low.
TEST_F(Background, AWebViewOutOfViewAsksTheRuntimeToKeepItsMemoryLow) {
  start_in_background();
  const std::vector<std::string> out{"put_IsVisible off", "put_MemoryUsageTargetLevel low"};
  const std::vector<std::string> back{"put_IsVisible on", "put_MemoryUsageTargetLevel normal"};
  const struct {
    const char* what;
    std::function<void()> hide, show;
  } ways[] = {
      {"minimised and restored", [&] { ShowWindow(hwnd_, SW_MINIMIZE); },
       [&] { ShowWindow(hwnd_, SW_RESTORE); }},
      {"closed to the icon and shown from it", [&] { SendMessageW(hwnd_, WM_CLOSE, 0, 0); },
       [&] { tray_event(NIN_SELECT); }},
      {"minimised, closed to the icon, shown by a later start",
       [&] {
         ShowWindow(hwnd_, SW_MINIMIZE);
         SendMessageW(hwnd_, WM_CLOSE, 0, 0);
       },
       [&] { engine_->present_windows(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    fake_clear_log();
    way.hide();
    EXPECT_EQ(view_calls(), out);
    EXPECT_EQ(fake_memory_usage_target_level(), 1);

    fake_clear_log();
    ASSERT_EQ(fake_process_failed(0), 1);
    ASSERT_TRUE(pump_until([] { return count_lines("Navigate ") == 1; })) << fake_record();
    EXPECT_EQ(view_calls(), out) << "a new web view, out of view";
    EXPECT_EQ(fake_memory_usage_target_level(), 1);

    fake_clear_log();
    way.show();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(IsIconic(hwnd_));
    EXPECT_EQ(view_calls(), back);
    EXPECT_EQ(fake_memory_usage_target_level(), 0);
  }
}

// A runtime without the memory target (before 1.0.1823) hides and shows the web view as before.
TEST_F(Background, WithoutTheMemoryTargetTheWebViewIsStillHiddenAndShown) {
  start_in_background(FAKE_NO_WEBVIEW19);
  for (const auto& hide : std::vector<std::function<void()>>{
           [&] { ShowWindow(hwnd_, SW_MINIMIZE); }, [&] { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }}) {
    fake_clear_log();
    hide();
    EXPECT_EQ(view_calls(), std::vector<std::string>{"put_IsVisible off"});
    engine_->present_windows();
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_EQ(view_calls(), (std::vector<std::string>{"put_IsVisible off", "put_IsVisible on"}));
  }
  tray_command(shell::wv2::tray_quit);
  EXPECT_EQ(engine_->run(), 0);
}

TEST_F(Background, TheIconsMenuOffersShowSettingsAndQuitAndItsSettingsOpenThem) {
  const auto menu = shell::wv2::tray_icon::make_menu();
  ASSERT_TRUE(menu);
  std::vector<std::string> items;
  for (int i = 0; i < GetMenuItemCount(menu.get()); ++i) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu.get(), static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    items.push_back(std::to_string(GetMenuItemID(menu.get(), i)) + " " + narrow(text));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"1 &Show Movra", "2 S&ettings\u2026", "0 ",
                                             "3 &Quit Movra"}));
  EXPECT_EQ(GetMenuDefaultItem(menu.get(), FALSE, 0), shell::wv2::tray_show);

  start_in_background();
  tray_command(shell::wv2::tray_settings);
  EXPECT_TRUE(pump_until([&] { return reporting_->settings_opened == 1; }));
}

TEST_F(Background, OffOrRefusedByTheShellClosingEndsTheProgram) {
  start();
  tray_.refuse_add = true;
  win()->use_notify_icon(tray_.fn());
  auto on = engine_->set_background(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().message, "the notification area did not take the program's icon");
  EXPECT_EQ(tray_.take(), std::vector<std::string>{"add Movra"});
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(engine_->run(), 0);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(Background, TurnedOffWhileTheWindowIsHiddenItComesBack) {
  start_in_background();
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindowVisible(hwnd_));
  ASSERT_TRUE(engine_->set_background(false));
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(engine_->run(), 0);
}

// "Settings…" in the main window's system menu and in its page's context menu ask the host for
// the settings.
TEST_F(Host, TheSystemMenuAndThePagesContextMenuOpenTheSettings) {
  start();
  HMENU system = GetSystemMenu(hwnd_, FALSE);
  wchar_t text[64] = L"";
  ASSERT_GT(GetMenuStringW(system, shell::wv2::settings_system_command, text, 64, MF_BYCOMMAND), 0);
  EXPECT_STREQ(text, L"Settings\u2026");
  SendMessageW(hwnd_, WM_SYSCOMMAND, shell::wv2::settings_system_command, 0);
  EXPECT_TRUE(pump_until([&] { return reporting_->settings_opened == 1; }));

  std::string labels(static_cast<std::size_t>(fake_context_menu(nullptr, 0)), '\0');
  fake_context_menu(labels.data(), static_cast<int>(labels.size()));
  labels.resize(labels.size() - 1);
  EXPECT_EQ(labels, "Back\nReload\n-\nSettings\u2026\n");
  ASSERT_EQ(fake_select_context_item(L"Settings\u2026"), 1);
  EXPECT_TRUE(pump_until([&] { return reporting_->settings_opened == 2; }));
  // The items are made once per web view.
  fake_context_menu(nullptr, 0);
  EXPECT_EQ(count_lines("CreateContextMenuItem"), 2u) << fake_record();
}

// Ctrl+, opens the settings once the page let it go: the key script's word counts only right
// after the runtime reported that very key, from the top-level document of the page shown.
TEST_F(Host, CtrlCommaOpensTheSettingsWhenThePageLetsItGo) {
  start();
  fake_commit(0, chat_page.c_str());
  const struct {
    const char* what;
    std::vector<BYTE> held;  // virtual keys held down
    UINT key;
    int frame;  // that posts the word; -1: none does
    bool opens;
  } cases[] = {
      {"Ctrl+, let go", {VK_CONTROL}, VK_OEM_COMMA, 0, true},
      {"a page's word without the key", {}, 0, 0, false},
      {"Ctrl+Shift+,", {VK_CONTROL, VK_SHIFT}, VK_OEM_COMMA, 0, false},
      {"Ctrl+Alt+,", {VK_CONTROL, VK_MENU}, VK_OEM_COMMA, 0, false},
      {"Ctrl+.", {VK_CONTROL}, VK_OEM_PERIOD, 0, false},
      {"a frame's word", {VK_CONTROL}, VK_OEM_COMMA, 1, false},
      {"the page cancelled it", {VK_CONTROL}, VK_OEM_COMMA, -1, false},
  };
  const int frame = fake_create_frame(0);
  ASSERT_EQ(frame, 1);
  int opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE keys[256] = {};
    for (BYTE k : c.held) keys[k] = 0x80;
    ASSERT_TRUE(SetKeyboardState(keys));
    if (c.key) {
      ASSERT_EQ(fake_accelerator_key(0, c.key), 1);
    }
    if (c.frame >= 0) fake_web_message(c.frame, chat_page.c_str(), L"settings-key", 1);
    if (c.opens) ++opened;
    pump_until([&] { return reporting_->settings_opened > opened; }, c.opens ? 2000 : 200);
    EXPECT_EQ(reporting_->settings_opened, opened);
    if (c.frame < 0) continue;
    // The key counts once: a word after the one taken is not heard.
    fake_web_message(0, chat_page.c_str(), L"settings-key", 1);
    pump_until([] { return false; }, 100);
    EXPECT_EQ(reporting_->settings_opened, opened);
  }
  BYTE none[256] = {};
  SetKeyboardState(none);
}

// The main window closed for good ends the program, and the core takes the settings window along.
TEST_F(Host, ClosingTheMainWindowTakesTheSettingsWindowAlong) {
  PWSTR local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  data_dir_ = std::filesystem::path(local) / L"com.orvane.movra";
  CoTaskMemFree(local);
  ASSERT_TRUE(build());
  // Once the application has opened the main window and the loop runs: its first page, then the
  // settings and their first page, then the main window's close button.
  std::function<void()> play = [&] {
    if (count_lines("Navigate http://app.invalid/index.html") == 0) return engine_->dispatch(play);
    fake_navigation_starting(0, start_page.c_str());
    fake_commit(0, start_page.c_str());
    fake_navigation_completed();
    reporting_->open_settings();
    engine_->dispatch([&] {
      const std::wstring settings_page = L"http://app.invalid/settings.html";
      fake_navigation_starting(0, settings_page.c_str());
      fake_commit(0, settings_page.c_str());
      fake_navigation_completed();
      EXPECT_NE(FindWindowW(shell::wv2::window_class_name, L"Movra Settings"), nullptr);
      PostMessageW(FindWindowW(shell::wv2::window_class_name, L"Movra"), WM_CLOSE, 0, 0);
    });
  };
  engine_->dispatch(play);
  // Should the settings window stay, the test ends all the same, failed.
  auto running = std::make_shared<bool>(true);
  engine_->arm_timer(std::chrono::seconds(20), [weak = std::weak_ptr<bool>(running), this] {
    if (!weak.lock()) return;
    ADD_FAILURE() << "the program still runs";
    engine_->close_windows();
  });
  auto status = app_->run();
  running.reset();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(FindWindowW(shell::wv2::window_class_name, nullptr), nullptr);
  EXPECT_EQ(count_lines("Close"), 2u) << fake_record();
}

TEST(ProfileInstanceName, OneNamePerFolderHoweverItIsWritten) {
  using shell::win32::profile_instance_name;
  const std::filesystem::path profile = L"C:\\Users\\Ada\\AppData\\Local\\com.orvane.movra";
  const std::wstring name = profile_instance_name(profile);
  ASSERT_EQ(name.size(), std::wstring_view(L"MovraShell.Profile.").size() + 8) << narrow(name);
  EXPECT_EQ(name.rfind(L"MovraShell.Profile.", 0), 0u) << narrow(name);
  EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", name.size() - 8), std::wstring::npos)
      << narrow(name);
  EXPECT_EQ(shell::win32::profile_mutex_name(profile), L"Local\\" + name);
  for (const wchar_t* same : {L"c:\\users\\ada\\appdata\\local\\COM.ORVANE.MOVRA",
                              L"C:/Users/Ada/AppData/Local/com.orvane.movra/",
                              L"C:\\Users\\Ada\\AppData\\Local\\cache\\..\\com.orvane.movra\\\\"})
    EXPECT_EQ(profile_instance_name(same), name) << narrow(same);
  for (const wchar_t* other : {L"C:\\Users\\Bob\\AppData\\Local\\com.orvane.movra",
                               L"C:\\Users\\Ada\\AppData\\Local\\com.orvane.movra2",
                               L"D:\\Users\\Ada\\AppData\\Local\\com.orvane.movra"})
    EXPECT_NE(profile_instance_name(other), name) << narrow(other);
  // A relative path names the folder under the current one.
  EXPECT_EQ(profile_instance_name(L"profile"),
            profile_instance_name(std::filesystem::current_path() / L"profile"));
}

// The runtime finder, without WebView2Loader.dll: the client-state entries under HKLM (32-bit
// view) and HKCU name version folders; the newest suitable one with its DLL is taken.
class RuntimeFinder : public testing::Test {
 protected:
  void TearDown() override {
    for (auto [root, view] : places_)
      RegDeleteKeyExW(root, shell::wv2::runtime_client_state_key, view, 0);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  // A runtime folder of `version`; with the double as its EmbeddedBrowserWebView.dll unless not.
  std::filesystem::path runtime(const std::wstring& version, bool with_dll = true) {
    auto folder = base_ / version;
    std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
    if (with_dll)
      std::filesystem::copy_file(self_folder() / shell::wv2::loader_dll,
                                 folder / shell::wv2::runtime_dll_in_folder,
                                 std::filesystem::copy_options::overwrite_existing);
    return folder;
  }

  void registered(HKEY root, const std::filesystem::path& folder) {
    REGSAM view = root == HKEY_LOCAL_MACHINE ? KEY_WOW64_32KEY : 0;
    places_.emplace_back(root, view);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, shell::wv2::runtime_client_state_key, 0, nullptr, 0,
                              KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring& text = folder.native();
    RegSetValueExW(key, shell::wv2::runtime_folder_value, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  static std::filesystem::path self_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
  }

  std::filesystem::path base_ = std::filesystem::temp_directory_path() / L"movra-runtimes";
  std::vector<std::pair<HKEY, REGSAM>> places_;
};

TEST_F(RuntimeFinder, TakesTheNewestSuitableRuntimeOfTheClientStateEntries) {
  struct {
    const char* what;
    std::wstring machine, user;  // version folders ("" none; "-" a folder without its DLL)
    std::wstring found;          // "" when none is suitable
  } cases[] = {
      {"machine-wide only", L"120.0.2210.91", L"", L"120.0.2210.91"},
      {"per-user only", L"", L"131.0.2903.40", L"131.0.2903.40"},
      {"the newer of both", L"120.0.2210.91", L"131.0.2903.40", L"131.0.2903.40"},
      {"the newer of both, machine-wide", L"131.0.2903.40", L"120.0.2210.91", L"131.0.2903.40"},
      {"too old for the loader", L"86.0.615.9", L"", L""},
      {"registered, but its DLL is missing", L"-", L"", L""},
      {"nothing registered", L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    places_.clear();
    for (auto [root, version] :
         {std::pair{HKEY_LOCAL_MACHINE, c.machine}, std::pair{HKEY_CURRENT_USER, c.user}}) {
      if (version.empty()) continue;
      auto folder = version == L"-" ? runtime(L"130.0.0.1", false) : runtime(version);
      registered(root, folder);
    }
    // A folder with no WebView2Loader.dll in it sends the search to the registry.
    auto found = shell::wv2::webview2_runtime::find(base_);
    if (c.found.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message.rfind(
                    "the Microsoft Edge WebView2 Runtime is not installed on this computer", 0),
                0u)
          << found.error().message;
      continue;
    }
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(narrow((*found)->version()), narrow(c.found));
    EXPECT_EQ((*found)->module_path(), base_ / c.found / shell::wv2::runtime_dll_in_folder);
  }
}

TEST(RuntimeVersion, ParsesFourNumbers) {
  using v = shell::wv2::runtime_version;
  EXPECT_EQ(shell::wv2::parse_runtime_version(L"130.0.2849.80"), (v{130, 0, 2849, 80}));
  EXPECT_EQ(shell::wv2::parse_runtime_version(L"130.0.2849.80 beta"), (v{130, 0, 2849, 80}));
  for (const wchar_t* bad : {L"", L"130.0.2849", L"130..2849.80", L"a.b.c.d", L"Application"})
    EXPECT_FALSE(shell::wv2::parse_runtime_version(bad)) << narrow(bad);
}

}  // namespace
