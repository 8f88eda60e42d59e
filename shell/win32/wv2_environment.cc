// The web view's creation: the environment and its options, the controller, the settings and the
// page scripts. What completes asynchronously completes through this thread's message loop, which
// runs here until it has.
#include <type_traits>

#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::widen;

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

// The record's own arguments in place of the defaults, the autoplay policy beside either (unless
// the record's arguments name one), and the record's proxy.
std::wstring browser_arguments(const window_record& w) {
  std::wstring args = w.additional_browser_args ? widen(*w.additional_browser_args)
                                                : std::wstring(default_browser_arguments);
  if (args.find(L"--autoplay-policy=") == std::wstring::npos) {
    if (!args.empty()) args += L' ';
    args += autoplay_browser_argument;
  }
  if (w.proxy_url) args += L" --proxy-server=" + widen(*w.proxy_url);
  return args;
}

// Runs this thread's message loop until `done()` holds. The loop's end (WM_QUIT) is handed on to
// the outer loop.
template <class F>
result<void> pump_until(F done, const char* what) {
  MSG msg;
  while (!done()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1)
      return fail(errc::platform, std::string("the message loop failed while ") + what + ": " +
                                      win32::system_error_text(GetLastError()));
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return fail(errc::platform, std::string("the program was asked to end while ") + what);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return {};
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

}  // namespace

// The environment: the profile folder, the browser arguments, and the runtime found as the
// version this program is compatible with.
result<com_ptr<com::ICoreWebView2Environment>> create_environment(
    const webview2_runtime& runtime, const window_record& record,
    const std::filesystem::path& data_dir) {
  auto options = make_com<environment_options>(browser_arguments(record), runtime.version());
  auto env = std::make_shared<completion<com::ICoreWebView2Environment>>();
  HRESULT hr = runtime.create_environment(
      data_dir.native(), options.get(),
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
                "the WebView2 environment could not be created for the user data folder " +
                    narrow(data_dir.native()) + ": " + hr_text(env->error));
  return env->value;
}

// The controller, a child of the window.
result<com_ptr<com::ICoreWebView2Controller>> create_controller(com::ICoreWebView2Environment& env,
                                                                HWND window) {
  auto controller = std::make_shared<completion<com::ICoreWebView2Controller>>();
  HRESULT hr = env.CreateCoreWebView2Controller(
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
  return controller->value;
}

// Scripts as the record says, web messages on (the bridge), host objects off, zoom keys as the
// record says, developer tools as the record says (off unless set). The status bar, general
// autofill and the user agent keep the engine's defaults unless the record sets a user agent.
result<void> apply_settings(com::ICoreWebView2& webview, const window_record& w) {
  com_ptr<com::ICoreWebView2Settings> settings;
  HRESULT hr = webview.get_Settings(settings.put());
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
  return {};
}

// Adds the scripts that run at document creation in every frame, in order, and waits until the
// engine has taken all of them.
result<void> add_page_scripts(com::ICoreWebView2& webview,
                              const std::vector<std::string_view>& scripts) {
  struct script_count {
    std::size_t done = 0;
    HRESULT error = S_OK;
  };
  auto added = std::make_shared<script_count>();
  for (std::string_view script : scripts) {
    HRESULT hr = webview.AddScriptToExecuteOnDocumentCreated(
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
  return {};
}

}  // namespace shell::wv2
