#include "shell/win32/wv2_webview.hh"

#include <shlwapi.h>

#include <cstdint>
#include <map>
#include <vector>

#include "shell/core/bridge/protocol.hh"
#include "shell/core/bridge/worker.hh"
#include "shell/platform/win32/text.hh"
#include "shell/win32/wv2_com_util.hh"
#include "shell/win32/wv2_drag.hh"
#include "shell/win32/wv2_ui_queue.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::system_error_text;
using win32::widen;

std::string hr_text(HRESULT hr) {
  return system_error_text(static_cast<DWORD>(hr));
}

// "scheme://host[:port]" of an absolute URL, without user information; "null" for URLs that have
// no such origin (about:, data:, ...).
std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "null";
  auto end = url.find_first_of("/?#", sep + 3);
  std::string_view authority =
      url.substr(sep + 3, end == std::string_view::npos ? url.npos : end - sep - 3);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return "null";
  return std::string(url.substr(0, sep + 3)) + std::string(authority);
}

// The outcome of reading a call's body with `read`: a failure to convert it (out of memory) is an
// error reply of its own, as a failure to parse it is (bridge::parse_message), never an exception
// that would leave the call unanswered.
template <class F>
result<bridge::message> parse_call(F read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return fail(errc::invalid_argument, std::string("internal error: ") + e.what());
  }
}

// The options object handed to the runtime when it creates the environment.
class environment_options final : public com_object<com::ICoreWebView2EnvironmentOptions> {
 public:
  environment_options(std::wstring arguments, std::wstring target_version)
      : arguments_(std::move(arguments)), target_version_(std::move(target_version)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    try {
      text = value ? value : L"";
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  std::wstring arguments_, language_, target_version_;
  BOOL single_sign_on_ = FALSE;
};

std::wstring browser_arguments(const window_record& w) {
  std::wstring args = w.additional_browser_args ? widen(*w.additional_browser_args)
                                                : std::wstring(default_browser_arguments);
  if (w.proxy_url) args += L" --proxy-server=" + widen(*w.proxy_url);
  return args;
}

// Runs this thread's message loop until `done()` holds. The loop's end (WM_QUIT) is handed on to
// the outer loop.
result<void> pump_until(const std::function<bool()>& done, const char* what) {
  MSG msg;
  while (!done()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1)
      return fail(errc::platform, std::string("the message loop failed while ") + what + ": " +
                                      system_error_text(GetLastError()));
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return fail(errc::platform, std::string("the program was asked to end while ") + what);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return {};
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 500:
      return L"Internal Server Error";
    default:
      return L"";
  }
}

// The result of an asynchronous creation, shared with its completion handler, which may outlive
// the wait for it.
template <class T>
struct completion {
  bool done = false;
  HRESULT error = S_OK;
  com_ptr<T> value;
  bool close_late = false;  // the waiter gave up: a value that still arrives is closed

  void finish(HRESULT e, T* v) {
    if (done) return;
    done = true;
    error = FAILED(e) ? e : (v ? S_OK : E_POINTER);
    if (SUCCEEDED(error)) value = com_ptr<T>::share(v);
    if constexpr (std::is_same_v<T, com::ICoreWebView2Controller>) {
      if (close_late && value) value->Close();
    }
  }
};

// Everything the engine's events reach. Handlers hold it weakly: once the web view is closed,
// late events and late replies find nothing and do nothing.
struct web_state : std::enable_shared_from_this<web_state> {
  // A document that can send bridge messages: the top-level document (id 0) or a frame. A
  // frame's generation counts its committed documents, so that a reply finds out whether the
  // document that asked is still there.
  struct target {
    com_ptr<com::ICoreWebView2Frame2> frame;  // null for the top-level document
    std::uint64_t generation = 0;
  };

  webview_site site;
  com_ptr<com::ICoreWebView2Environment> env;
  com_ptr<com::ICoreWebView2Controller> controller;
  com_ptr<com::ICoreWebView2> webview;
  bool filters_every_source = false;  // ICoreWebView2_22: frames and workers too
  bool drag_drop = false;             // the window record's drag and drop
  bool own_navigation = false;        // the host's own first navigation is under way
  bool shown = false;
  bool hidden_while_minimised = false;
  std::map<std::uint64_t, target> targets{{0, target{}}};
  std::uint64_t next_target = 1;
  // Calls handed to the worker and not yet to the core. While there are any, later calls queue
  // behind them, so that the core takes the calls of this web view in the order they came.
  std::size_t calls_on_worker = 0;

  bool is_builtin(std::string_view url) const { return site.engine->is_builtin(url); }

  std::string top_url() const {
    co_string source;
    if (FAILED(webview->get_Source(source.put()))) return {};
    return narrow(source.str());
  }

  // Posts a text to the document that sent call `id` of `generation`, unless it has been replaced.
  void post(std::uint64_t id, std::uint64_t generation, const std::wstring& text) {
    auto it = targets.find(id);
    if (it == targets.end() || it->second.generation != generation) return;  // page replaced
    if (it->second.frame)
      it->second.frame->PostWebMessageAsString(text.c_str());
    else
      webview->PostWebMessageAsString(text.c_str());
  }

  // The core's reply to call `call` of document `id`: callable from any thread, once. A reply of
  // bridge::large_message_bytes or more is written out and converted on the worker; the text always
  // goes to the page on the UI thread.
  reply_sink reply_to(std::uint64_t id, std::uint64_t generation, std::string call) {
    return [weak = weak_from_this(), id, generation, call = std::move(call)](bool ok, json value) {
      auto send = [weak, id, generation](std::wstring text) {
        if (auto self = weak.lock()) self->post(id, generation, text);
      };
      if (bridge::larger_than(value, bridge::large_message_bytes)) {
        auto held = std::make_shared<json>(std::move(value));
        return run_on_worker([send, call, ok, held] {
          auto text = std::make_shared<std::wstring>(widen(call + "\n" + bridge::reply(ok, *held)));
          run_on_ui([send, text] { send(std::move(*text)); });
        });
      }
      std::wstring text = widen(call + "\n" + bridge::reply(ok, value));
      if (on_ui_thread()) return send(std::move(text));
      run_on_ui([send, text = std::move(text)]() mutable { send(std::move(text)); });
    };
  }

  void on_message(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args) {
    auto it = targets.find(id);
    if (it == targets.end()) return;
    auto text = std::make_shared<co_string>();
    if (FAILED(args->TryGetWebMessageAsString(text->put()))) return;  // not a bridge call
    const std::wstring_view wide = text->view();
    if (is_drag_message(wide)) return on_drag_message(id, args, wide);
    // "<call id>\n<body>": without a call id there is nothing to answer.
    auto newline = wide.find(L'\n');
    if (newline == 0 || newline == std::wstring_view::npos || newline > 16) return;
    for (std::size_t i = 0; i < newline; ++i)
      if (wide[i] < L'0' || wide[i] > L'9') return;
    std::string call = narrow(wide.substr(0, newline));
    const std::wstring_view body = wide.substr(newline + 1);

    // The origin is the engine's: the Source of the document that posted the message. A message
    // whose document the engine cannot name goes on with no origin, and is refused.
    co_string source;
    std::string url;
    if (SUCCEEDED(args->get_Source(source.put()))) url = narrow(source.str());
    std::string origin = url.empty() ? "null" : origin_of(url);
    const std::uint64_t received = it->second.generation;
    std::uint64_t generation = received;
    // A message of a top-level document that another origin's page has replaced since: answered
    // into the void. (The address alone may change within one document.)
    if (id == 0 && origin != origin_of(top_url())) generation = ~std::uint64_t{0};
    reply_sink reply = reply_to(id, generation, call);

    // Every UTF-16 unit takes at least one byte of UTF-8: a body longer than the limit in units
    // is over it in bytes, and is answered without being converted.
    if (body.size() > bridge::max_message_bytes)
      return reply(false, json(std::string(bridge::too_large_error)));
    // A small body, with no call ahead of it on the worker, is read here at once.
    std::string utf8;
    if (calls_on_worker == 0 && body.size() < bridge::large_message_bytes) {
      utf8 = narrow(body);
      if (utf8.size() < bridge::large_message_bytes)
        return site.host->on_call(site.label, origin, url, bridge::parse_message(utf8),
                                  std::move(reply));
    }
    // Converted and parsed on the worker, and handed to the core back on the UI thread, in the
    // order the calls came; a call whose document has been replaced meanwhile is dropped.
    auto converted = std::make_shared<std::string>(std::move(utf8));
    run_on_worker([weak = weak_from_this(), id, received, origin = std::move(origin),
                   url = std::move(url), text, body, converted, reply = std::move(reply)] {
      auto parsed = std::make_shared<result<bridge::message>>(parse_call([&] {
        if (converted->empty()) *converted = narrow(body);
        return bridge::parse_message(*converted);
      }));
      // The texts go here, on the worker.
      converted->clear();
      converted->shrink_to_fit();
      text->put();
      run_on_ui([weak, id, received, origin, url, parsed, reply]() mutable {
        auto self = weak.lock();
        if (!self) return;
        --self->calls_on_worker;
        auto target = self->targets.find(id);
        if (target == self->targets.end() || target->second.generation != received) return;
        self->site.host->on_call(self->site.label, origin, url, std::move(*parsed),
                                 std::move(reply));
      });
    });
    ++calls_on_worker;
  }

  // A drag message of the drag script (wv2_drag.hh), reported as the core's drag-and-drop event
  // when the window has drag and drop on and the engine names the built-in origin as the Source of
  // the top-level document, which is still a built-in one. Frames and other origins are not heard.
  void on_drag_message(std::uint64_t id, com::ICoreWebView2WebMessageReceivedEventArgs* args,
                       std::wstring_view text) {
    if (!drag_drop || id != 0 || text.size() > max_drag_message) return;
    co_string source;
    if (FAILED(args->get_Source(source.put())) || !is_builtin(narrow(source.str())) ||
        !is_builtin(top_url()))
      return;
    auto m = parse_drag_message(narrow(text.substr(drag_message_head.size() + 1)));
    if (!m) return;
    nlohmann::json payload;
    if (m->event == native_events::drag_enter)
      payload = native_events::drag_enter_payload({}, m->at);
    else if (m->event == native_events::drag_over)
      payload = native_events::drag_over_payload(m->at);
    else if (m->event == native_events::drag_drop)
      payload = native_events::drag_drop_payload(posted_file_paths(args), m->at);
    else
      payload = native_events::drag_leave_payload();
    site.host->on_native_event(site.label, m->event, payload);
  }

  // A frame's navigation. To the built-in origin: only inside a built-in top-level page, and only
  // where the resource filter sees the frame's requests. While the top-level document is
  // built-in, its frames stay built-in too: the resource filter cannot tell which document asked
  // for a file, so a built-in page holds no frame of another origin, and every request for the
  // built-in origin comes from a built-in document or from a remote top-level page, which is
  // refused. The page's own empty and srcdoc children (about:blank, about:srcdoc) stay.
  void on_frame_navigation(com::ICoreWebView2NavigationStartingEventArgs* args) {
    const bool top_builtin = is_builtin(top_url());
    co_string uri;
    if (FAILED(args->get_Uri(uri.put()))) {
      if (top_builtin) args->put_Cancel(TRUE);
      return;
    }
    const std::string url = narrow(uri.str());
    if (is_builtin(url)) {
      if (!filters_every_source || !top_builtin) args->put_Cancel(TRUE);
      return;
    }
    if (top_builtin && !is_own_child_document(url)) args->put_Cancel(TRUE);
  }

  static bool is_own_child_document(std::string_view url) {
    for (std::string_view own : {std::string_view("about:blank"), std::string_view("about:srcdoc")})
      if (url.substr(0, own.size()) == own &&
          (url.size() == own.size() || url[own.size()] == '?' || url[own.size()] == '#'))
        return true;
    return false;
  }

  void add_frame(com::ICoreWebView2Frame* created) {
    auto frame = com_ptr<com::ICoreWebView2Frame>::share(created);
    auto frame2 = frame.query<com::ICoreWebView2Frame2>();
    // Without frame events (a runtime older than 1.0.1108) the frame's messages never reach the
    // host, so nothing from it can be misattributed.
    if (!frame2) return;
    const std::uint64_t id = next_target++;
    targets[id] = target{frame2, 0};
    std::weak_ptr<web_state> weak = weak_from_this();
    com::EventRegistrationToken token{};
    frame2->add_WebMessageReceived(
        make_handler<com::ICoreWebView2FrameWebMessageReceivedEventHandler>(
            [weak, id](com::ICoreWebView2Frame*, com::ICoreWebView2WebMessageReceivedEventArgs* a) {
              if (auto self = weak.lock()) self->on_message(id, a);
            })
            .get(),
        &token);
    // The webview's FrameNavigationStarting covers frames; the frame's own event makes sure of
    // frames of frames.
    frame2->add_NavigationStarting(
        make_handler<com::ICoreWebView2FrameNavigationStartingEventHandler>(
            [weak](com::ICoreWebView2Frame*, com::ICoreWebView2NavigationStartingEventArgs* a) {
              if (auto self = weak.lock()) self->on_frame_navigation(a);
            })
            .get(),
        &token);
    frame2->add_ContentLoading(
        make_handler<com::ICoreWebView2FrameContentLoadingEventHandler>(
            [weak, id](com::ICoreWebView2Frame*, com::ICoreWebView2ContentLoadingEventArgs*) {
              auto self = weak.lock();
              if (!self) return;
              if (auto t = self->targets.find(id); t != self->targets.end()) ++t->second.generation;
            })
            .get(),
        &token);
    frame2->add_Destroyed(
        make_handler<com::ICoreWebView2FrameDestroyedEventHandler>([weak, id](
                                                                       com::ICoreWebView2Frame*,
                                                                       IUnknown*) {
          if (auto self = weak.lock()) self->targets.erase(id);
        }).get(),
        &token);
    if (auto frame7 = frame.query<com::ICoreWebView2Frame7>()) {
      frame7->add_FrameCreated(
          make_handler<com::ICoreWebView2FrameChildFrameCreatedEventHandler>(
              [weak](com::ICoreWebView2Frame*, com::ICoreWebView2FrameCreatedEventArgs* a) {
                auto self = weak.lock();
                com_ptr<com::ICoreWebView2Frame> child;
                if (self && SUCCEEDED(a->get_Frame(child.put())) && child)
                  self->add_frame(child.get());
              })
              .get(),
          &token);
    }
  }

  void on_resource(com::ICoreWebView2WebResourceRequestedEventArgs* args) {
    com_ptr<com::ICoreWebView2WebResourceRequest> request;
    co_string uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
      return;
    const std::string url = narrow(uri.str());
    if (!is_builtin(url)) return;  // not ours: the engine goes on as usual
    const std::string prefix = site.engine->builtin_url("");
    std::string path = url.size() >= prefix.size() ? "/" + url.substr(prefix.size()) : "/";
    if (url.size() + 1 == prefix.size()) path = "/";  // "http://host" without its slash
    // Navigations to the built-in origin are vetted before they start; any other request for it
    // (a fetch, an image, a worker) while the window shows a page of another origin comes from
    // that page or its frames, which may not read the built-in files.
    com::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = com::web_resource_context_all;
    args->get_ResourceContext(&context);
    asset_response r;
    if (context == com::web_resource_context_document || is_builtin(top_url())) {
      r = site.host->serve(path);
    } else {
      r.status = 403;
    }

    com_ptr<IStream> stream =
        com_ptr<IStream>::adopt(SHCreateMemStream(r.body.data(), static_cast<UINT>(r.body.size())));
    if (!stream) return;
    std::wstring headers;
    if (!r.content_type.empty()) headers = L"Content-Type: " + widen(r.content_type);
    com_ptr<com::ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(env->CreateWebResourceResponse(stream.get(), r.status, reason_phrase(r.status),
                                                 headers.c_str(), response.put())))
      args->put_Response(response.get());
  }
};

class host_impl final : public webview_host {
 public:
  explicit host_impl(std::shared_ptr<web_state> state) : state_(std::move(state)) {}
  ~host_impl() override { host_impl::close(); }

  void fit(const RECT& client) override {
    if (!state_) return;
    auto& c = state_->controller;
    if (client.right <= client.left || client.bottom <= client.top) {
      // Minimised: nothing to show, and a hidden web view does no work.
      if (!state_->hidden_while_minimised) c->put_IsVisible(FALSE);
      state_->hidden_while_minimised = true;
      return;
    }
    c->put_Bounds(client);
    if (state_->hidden_while_minimised) c->put_IsVisible(TRUE);
    state_->hidden_while_minimised = false;
  }

  void window_moved() override {
    if (state_) state_->controller->NotifyParentWindowPositionChanged();
  }

  void focus() override {
    if (state_) state_->controller->MoveFocus(com::move_focus_programmatic);
  }

  void close() override {
    if (!state_) return;
    auto state = std::move(state_);
    state->controller->Close();
  }

  void push_to_pages(std::string_view message) override {
    // Only a document of the built-in origin takes a push (dropped files' paths among them): the
    // engine's Source names the page of another origin that has replaced the built-in one as soon
    // as it commits, before its ContentLoading reaches the host, and a message posted before a
    // navigation is not delivered after it.
    if (!state_ || !state_->is_builtin(state_->top_url())) return;
    state_->post(0, state_->targets[0].generation, widen("push\n" + std::string(message)));
  }

  result<void> toggle_devtools() override {
    if (!state_) return fail(errc::not_found, "window not found");
    com_ptr<com::ICoreWebView2Settings> settings;
    BOOL enabled = FALSE;
    if (FAILED(state_->webview->get_Settings(settings.put())) || !settings ||
        FAILED(settings->get_AreDevToolsEnabled(&enabled)) || !enabled)
      return fail(errc::not_allowed, "developer tools are not enabled for this window");
    HRESULT hr = state_->webview->OpenDevToolsWindow();
    if (FAILED(hr)) return fail(errc::platform, hr_text(hr));
    return {};
  }

 private:
  std::shared_ptr<web_state> state_;
};

}  // namespace

result<std::unique_ptr<webview_host>> webview_host::create(
    std::shared_ptr<const webview2_runtime> runtime, webview_site site,
    const webview_options& options) {
  const window_record& w = *options.record;
  // The bridge's answers from its worker come back through this thread's message loop.
  if (auto r = start_ui_queue(); !r) return unexpected<error>(std::move(r).error());
  auto state = std::make_shared<web_state>();
  state->site = std::move(site);
  state->drag_drop = w.drag_drop_enabled;
  const HWND window = state->site.window;

  // The environment: the profile folder, the browser arguments, and the runtime found as the
  // version this program is compatible with.
  auto env_options = make_com<environment_options>(browser_arguments(w), runtime->version());
  auto env = std::make_shared<completion<com::ICoreWebView2Environment>>();
  HRESULT hr = runtime->create_environment(
      options.data_dir.native(), env_options.get(),
      make_handler<com::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [env](HRESULT error, com::ICoreWebView2Environment* result) {
            env->finish(error, result);
          })
          .get());
  if (FAILED(hr)) env->finish(hr, nullptr);
  if (auto r = pump_until([&] { return env->done; }, "the web engine was starting"); !r)
    return unexpected<error>(std::move(r).error());
  if (FAILED(env->error))
    return fail(errc::platform,
                "the WebView2 environment could not be created for the user data "
                "folder " +
                    narrow(options.data_dir.native()) + ": " + hr_text(env->error));
  state->env = env->value;

  // The controller, a child of the window.
  auto controller = std::make_shared<completion<com::ICoreWebView2Controller>>();
  hr = state->env->CreateCoreWebView2Controller(
      window, make_handler<com::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [controller](HRESULT error, com::ICoreWebView2Controller* result) {
                    controller->finish(error, result);
                  })
                  .get());
  if (FAILED(hr)) controller->finish(hr, nullptr);
  if (auto r = pump_until([&] { return controller->done; }, "the web view was being created"); !r) {
    // Should the controller still arrive, it is closed at once.
    controller->close_late = true;
    return unexpected<error>(std::move(r).error());
  }
  if (FAILED(controller->error))
    return fail(errc::platform,
                "the WebView2 web view could not be created: " + hr_text(controller->error));
  state->controller = controller->value;
  // From here on a failure closes the controller again.
  auto host = std::make_unique<host_impl>(state);
  if (FAILED(hr = state->controller->get_CoreWebView2(state->webview.put())) || !state->webview)
    return fail(errc::platform,
                "the WebView2 web view has no page host: " + hr_text(FAILED(hr) ? hr : E_POINTER));
  auto& webview = state->webview;

  // Settings: scripts as the record says, web messages on (the bridge), host objects off, zoom
  // keys as the record says, developer tools as the record says (off unless set). The status
  // bar, general autofill and the user agent keep the engine's defaults unless the record sets
  // a user agent.
  {
    com_ptr<com::ICoreWebView2Settings> settings;
    hr = webview->get_Settings(settings.put());
    if (SUCCEEDED(hr) && settings) {
      HRESULT results[] = {
          settings->put_IsScriptEnabled(w.javascript_disabled ? FALSE : TRUE),
          settings->put_IsWebMessageEnabled(TRUE),
          settings->put_AreHostObjectsAllowed(FALSE),
          settings->put_IsZoomControlEnabled(w.zoom_hotkeys_enabled ? TRUE : FALSE),
          settings->put_AreDevToolsEnabled(w.devtools.value_or(false) ? TRUE : FALSE),
      };
      for (HRESULT r : results)
        if (FAILED(r)) hr = r;
      if (w.user_agent && SUCCEEDED(hr)) {
        if (auto settings2 = settings.query<com::ICoreWebView2Settings2>())
          hr = settings2->put_UserAgent(widen(*w.user_agent).c_str());
      }
    } else if (SUCCEEDED(hr)) {
      hr = E_POINTER;
    }
    if (FAILED(hr))
      return fail(errc::platform, "the WebView2 settings could not be applied: " + hr_text(hr));
  }

  std::weak_ptr<web_state> weak = state;
  com::EventRegistrationToken token{};
  auto check = [&](HRESULT r, const char* what) -> result<void> {
    if (FAILED(r))
      return fail(errc::platform,
                  std::string("the WebView2 web view refused ") + what + ": " + hr_text(r));
    return {};
  };

  // The built-in origin, served from the asset store. Requests of every frame and worker where
  // the runtime can filter them (ICoreWebView2_22), otherwise of the documents it sees.
  if (auto r = check(
          webview->add_WebResourceRequested(
              make_handler<com::ICoreWebView2WebResourceRequestedEventHandler>(
                  [weak](com::ICoreWebView2*, com::ICoreWebView2WebResourceRequestedEventArgs* a) {
                    if (auto self = weak.lock()) self->on_resource(a);
                  })
                  .get(),
              &token),
          "the resource handler");
      !r)
    return unexpected<error>(std::move(r).error());
  const std::wstring filter = widen(state->site.engine->builtin_url("*"));
  if (auto webview22 = webview.query<com::ICoreWebView2_22>()) {
    hr = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), com::web_resource_context_all, com::request_source_kinds_all);
    state->filters_every_source = SUCCEEDED(hr);
  } else {
    hr = webview->AddWebResourceRequestedFilter(filter.c_str(), com::web_resource_context_all);
  }
  if (auto r = check(hr, "the resource filter"); !r) return unexpected<error>(std::move(r).error());

  // Navigation: the built-in origin only from the host itself or from a built-in page; frames as
  // on_frame_navigation says. The first completed navigation shows the window.
  hr = webview->add_NavigationStarting(
      make_handler<com::ICoreWebView2NavigationStartingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2NavigationStartingEventArgs* a) {
            auto self = weak.lock();
            co_string uri;
            if (!self || FAILED(a->get_Uri(uri.put()))) return;
            if (!self->is_builtin(narrow(uri.str()))) return;
            if (std::exchange(self->own_navigation, false)) return;
            if (!self->is_builtin(self->top_url())) a->put_Cancel(TRUE);
          })
          .get(),
      &token);
  if (auto r = check(hr, "the navigation handler"); !r)
    return unexpected<error>(std::move(r).error());
  hr = webview->add_FrameNavigationStarting(
      make_handler<com::ICoreWebView2NavigationStartingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2NavigationStartingEventArgs* a) {
            if (auto self = weak.lock()) self->on_frame_navigation(a);
          })
          .get(),
      &token);
  if (auto r = check(hr, "the frame navigation handler"); !r)
    return unexpected<error>(std::move(r).error());
  hr = webview->add_ContentLoading(
      make_handler<com::ICoreWebView2ContentLoadingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2ContentLoadingEventArgs*) {
            auto self = weak.lock();
            if (!self) return;
            // A new top-level document: replies to the old one and its frames are dropped, and
            // what the old page owned in the core ends with it.
            const std::uint64_t generation = self->targets[0].generation + 1;
            self->targets.clear();
            self->targets[0].generation = generation;
            self->site.host->on_page_replaced(self->site.label);
          })
          .get(),
      &token);
  if (auto r = check(hr, "the content handler"); !r) return unexpected<error>(std::move(r).error());
  hr = webview->add_NavigationCompleted(
      make_handler<com::ICoreWebView2NavigationCompletedEventHandler>([weak](com::ICoreWebView2*,
                                                                             IUnknown*) {
        auto self = weak.lock();
        if (!self || std::exchange(self->shown, true)) return;
        if (self->site.on_first_paint) self->site.on_first_paint();
      }).get(),
      &token);
  if (auto r = check(hr, "the navigation end handler"); !r)
    return unexpected<error>(std::move(r).error());
  hr = webview->add_NewWindowRequested(
      make_handler<com::ICoreWebView2NewWindowRequestedEventHandler>(
          [](com::ICoreWebView2*, com::ICoreWebView2NewWindowRequestedEventArgs* a) {
            // Never a second window: handled, and no window given, so nothing opens.
            a->put_Handled(TRUE);
          })
          .get(),
      &token);
  if (auto r = check(hr, "the new-window handler"); !r)
    return unexpected<error>(std::move(r).error());

  // The bridge: messages of the top-level document, and of every frame the runtime reports.
  hr = webview->add_WebMessageReceived(
      make_handler<com::ICoreWebView2WebMessageReceivedEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2WebMessageReceivedEventArgs* a) {
            if (auto self = weak.lock()) self->on_message(0, a);
          })
          .get(),
      &token);
  if (auto r = check(hr, "the message handler"); !r) return unexpected<error>(std::move(r).error());
  if (auto webview4 = webview.query<com::ICoreWebView2_4>()) {
    hr = webview4->add_FrameCreated(
        make_handler<com::ICoreWebView2FrameCreatedEventHandler>(
            [weak](com::ICoreWebView2*, com::ICoreWebView2FrameCreatedEventArgs* a) {
              auto self = weak.lock();
              com_ptr<com::ICoreWebView2Frame> frame;
              if (self && SUCCEEDED(a->get_Frame(frame.put())) && frame)
                self->add_frame(frame.get());
            })
            .get(),
        &token);
    if (auto r = check(hr, "the frame handler"); !r) return unexpected<error>(std::move(r).error());
  }

  // Page scripts, at document creation in every frame: the bridge's WebView2 half, the drag
  // script where the window has drag and drop on, then the window's scripts in order. All of
  // them are in place before the first navigation starts.
  std::vector<std::string_view> scripts{webview2_bridge_script};
  if (w.drag_drop_enabled) scripts.push_back(webview2_drag_script);
  scripts.insert(scripts.end(), options.page_scripts.begin(), options.page_scripts.end());
  struct script_count {
    std::size_t done = 0;
    HRESULT error = S_OK;
  };
  auto added = std::make_shared<script_count>();
  for (std::string_view script : scripts) {
    hr = webview->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        make_handler<com::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [added](HRESULT error, LPCWSTR) {
              ++added->done;
              if (FAILED(error)) added->error = error;
            })
            .get());
    if (FAILED(hr)) {
      ++added->done;
      added->error = hr;
    }
  }
  if (auto r = pump_until([&] { return added->done == scripts.size(); },
                          "the page scripts were being added");
      !r)
    return unexpected<error>(std::move(r).error());
  if (FAILED(added->error))
    return fail(errc::platform, "the page scripts could not be added: " + hr_text(added->error));

  RECT client{};
  GetClientRect(window, &client);
  host->fit(client);
  state->controller->put_IsVisible(TRUE);

  state->own_navigation = true;
  hr = webview->Navigate(widen(state->site.engine->builtin_url(w.url)).c_str());
  if (FAILED(hr))
    return fail(errc::platform, "the start page " + state->site.engine->builtin_url(w.url) +
                                    " could not be opened: " + hr_text(hr));
  return std::unique_ptr<webview_host>(std::move(host));
}

}  // namespace shell::wv2
