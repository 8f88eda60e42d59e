// One web view as its window sees it (webview_host), and its making in named steps: the
// environment, the controller, the settings, the handlers of each concern, the page scripts and
// the first navigation.
#include "shell/win32/wv2_webview.hh"

#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include "shell/win32/wv2_drag.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::widen;

// What a window's web view is made from, kept to make it again after a failure.
struct webview_recipe {
  std::shared_ptr<const webview2_runtime> runtime;
  webview_site site;
  webview_options options;
};

// Takes the web view out of view or brings it back. Out of view it draws nothing, and where the
// runtime can (ICoreWebView2_19) it is asked to keep its memory low, as the runtime advises for a
// page that must go on running: its scripts and connections carry on, so a chat page keeps
// receiving messages and showing notifications. It is never suspended.
void set_in_view(web_state& state, bool in_view) {
  state.controller->put_IsVisible(in_view ? TRUE : FALSE);
  if (auto memory = state.webview.query<com::ICoreWebView2_19>())
    memory->put_MemoryUsageTargetLevel(in_view ? com::memory_usage_target_normal
                                               : com::memory_usage_target_low);
  state.out_of_view = !in_view;
}

// Fits the web view to the window's client area; an empty area (the window minimised or hidden)
// takes it out of view.
void fit_to(web_state& state, const RECT& client) {
  if (client.right <= client.left || client.bottom <= client.top) {
    if (!state.out_of_view) set_in_view(state, false);
    return;
  }
  state.controller->put_Bounds(client);
  if (state.out_of_view) set_in_view(state, true);
}

// Takes a web view out of use: its handlers that reach the window go, and its controller closes.
void retire(web_state& state) {
  state.process_failed.reset();
  state.fullscreen_changed.reset();
  state.controller->Close();
}

// The controller's web view.
result<void> take_webview(web_state& state) {
  HRESULT hr = state.controller->get_CoreWebView2(state.webview.put());
  if (FAILED(hr) || !state.webview)
    return fail(errc::platform,
                "the WebView2 web view has no page host: " + hr_text(FAILED(hr) ? hr : E_POINTER));
  return {};
}

// The handlers of every concern, before anything can happen in the web view.
result<void> add_handlers(web_state& state) {
  for (auto add :
       {add_resource_handlers, add_navigation_handlers, add_bridge_handlers, add_unread_handler,
        add_fullscreen_handler, add_recovery_handler, add_settings_handlers})
    if (auto r = add(state); !r) return r;
  return {};
}

// The scripts at document creation in every frame: the bridge's WebView2 half, the page's
// signals and keys, the drag script where the window has drag and drop on, then the window's
// scripts in order.
std::vector<std::string_view> page_scripts(const webview_options& options) {
  std::vector<std::string_view> scripts{webview2_bridge_script, webview2_signal_script,
                                        webview2_keys_script};
  if (options.record->drag_drop_enabled) scripts.push_back(webview2_drag_script);
  scripts.insert(scripts.end(), options.page_scripts.begin(), options.page_scripts.end());
  return scripts;
}

// The page's zoom. At creation a zoom that the runtime refuses leaves the page at 100 %: the
// window opens all the same.
result<void> set_zoom_factor(com::ICoreWebView2Controller& controller, double zoom) {
  const HRESULT hr = controller.put_ZoomFactor(zoom);
  if (FAILED(hr)) return fail(errc::platform, "the zoom could not be set: " + hr_text(hr));
  return {};
}

// Fits the web view to the window and opens `url`. It is in view unless it is made anew in a
// window that has been shown and is now minimised or hidden; a window not shown yet waits for
// the web view's first page.
result<void> start_navigation(web_state& state, const std::string& url) {
  const HWND window = state.site.window;
  RECT client{};
  if (!state.shown || (IsWindowVisible(window) && !IsIconic(window)))
    GetClientRect(window, &client);
  fit_to(state, client);
  if (!state.out_of_view) state.controller->put_IsVisible(TRUE);
  return state.open_own(url);
}

// A web view in the window of `recipe`, in `env` (a new environment when null), with its
// settings, handlers and page scripts, on its way to `url`. `recovery` is what the window keeps
// across its web views. A failure after the controller exists closes it again.
result<std::shared_ptr<web_state>> make_web_view(const webview_recipe& recipe,
                                                 com_ptr<com::ICoreWebView2Environment> env,
                                                 std::shared_ptr<window_recovery> recovery,
                                                 const std::string& url) {
  const window_record& record = *recipe.options.record;
  auto state = std::make_shared<web_state>();
  state->site = recipe.site;
  state->drag_drop = record.drag_drop_enabled;
  state->recovery = std::move(recovery);
  state->shown = state->recovery->shown;
  if (!env) {
    auto made = create_environment(*recipe.runtime, record, recipe.options.data_dir);
    if (!made) return unexpected<error>(std::move(made).error());
    env = std::move(*made);
  }
  state->env = std::move(env);
  auto controller = create_controller(*state->env, state->site.window);
  if (!controller) return unexpected<error>(std::move(controller).error());
  state->controller = std::move(*controller);

  result<void> made = take_webview(*state);
  if (made) {
    if (auto zoomed = set_zoom_factor(*state->controller, recipe.options.zoom); !zoomed)
      std::fprintf(stderr, "movra: %s\n", zoomed.error().message.c_str());
    made = apply_settings(*state->webview, record);
  }
  if (made) made = add_handlers(*state);
  // All of the scripts are in place before the first navigation starts.
  if (made) made = add_page_scripts(*state->webview, page_scripts(recipe.options));
  if (made) made = start_navigation(*state, url);
  if (!made) {
    retire(*state);
    return unexpected<error>(std::move(made).error());
  }
  return state;
}

// The window's web view could not be made again, and the window is empty: says why on standard
// error, then asks the user whether to try again or to close the window (as the user closing it
// would). Whether to try again: not when the program is ending, nor when the window has gone
// while asking, its host with it.
bool ask_to_try_again(window_recovery& recovery, HWND window, const error& why) {
  std::fprintf(stderr, "movra: the window's web view could not be made again: %s\n",
               why.message.c_str());
  MSG quit{};
  if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return false;
  const stopped_answer answer = ask_after_failed_remake(window, recovery.stopped_prompt);
  if (!recovery.remake) return false;
  if (answer == stopped_answer::close) PostMessageW(window, WM_CLOSE, 0, 0);
  return answer == stopped_answer::reload;
}

class host_impl final : public webview_host {
 public:
  explicit host_impl(webview_recipe recipe)
      : recipe_(std::make_shared<webview_recipe>(std::move(recipe))) {
    // The first page shows the window; so does the first page of a web view made anew before
    // the window was shown.
    auto first_paint = std::move(recipe_->site.on_first_paint);
    recipe_->site.on_first_paint = [recovery = std::weak_ptr<window_recovery>(recovery_),
                                    first_paint = std::move(first_paint)] {
      if (auto r = recovery.lock()) r->shown = true;
      if (first_paint) first_paint();
    };
    recovery_->remake = [this](bool new_environment, std::string url) {
      remake(new_environment, std::move(url));
    };
  }
  ~host_impl() override { host_impl::close(); }

  // The first web view, on its way to the record's start page on the built-in origin.
  result<void> start() {
    const std::string start_page = start_url();
    recovery_->page = start_page;
    auto state = make_web_view(*recipe_, nullptr, recovery_, start_page);
    if (!state) return unexpected<error>(std::move(state).error());
    state_ = std::move(*state);
    return {};
  }

  void fit(const RECT& client) override {
    if (state_) fit_to(*state_, client);
  }

  void window_moved() override {
    if (state_) state_->controller->NotifyParentWindowPositionChanged();
  }

  void focus() override {
    if (state_) state_->controller->MoveFocus(com::move_focus_programmatic);
  }

  void close() override {
    recovery_->remake = nullptr;
    withdraw(recovery_->hung_prompt);
    withdraw(recovery_->stopped_prompt);
    if (auto state = std::move(state_)) retire(*state);
  }

  bool fullscreen() const override { return state_ && state_->fullscreen.active(); }

  void push_to_pages(std::string_view message) override {
    if (state_) state_->push(message);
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

  result<void> set_zoom(double zoom) override {
    recipe_->options.zoom = zoom;
    if (!state_) return {};
    return set_zoom_factor(*state_->controller, zoom);
  }

  com::ICoreWebView2* core() const override { return state_ ? state_->webview.get() : nullptr; }

  bool shows_web_page() const override {
    if (!state_) return false;
    const std::string url = state_->top_url();
    return (url.starts_with("http:") || url.starts_with("https:")) && !state_->is_builtin(url);
  }

  void open_start_page() override {
    recovery_->page = start_url();
    if (state_) state_->open_own(recovery_->page);
  }

 private:
  std::string start_url() const {
    return recipe_->site.owner->builtin_url(recipe_->options.record->url);
  }

  void remake(bool new_environment, std::string url);

  std::shared_ptr<webview_recipe> recipe_;
  std::shared_ptr<window_recovery> recovery_ = std::make_shared<window_recovery>();
  std::shared_ptr<web_state> state_;
};

// The web view is made anew in the same window: the old one leaves fullscreen and closes, and a
// new controller (in a new environment when the old one's browser process has gone) opens `url`.
// When it cannot be made, the user chooses between trying again and closing the window. Making
// it and asking run the message loop, in which the window may go: what is needed afterwards is
// held here, and the new web view is closed again when the window has gone.
void host_impl::remake(bool new_environment, std::string url) {
  const auto recovery = recovery_;
  const auto recipe = recipe_;
  if (recovery->remaking) {
    recovery->remake_again = {new_environment, std::move(url)};
    return;
  }
  recovery->remaking = true;
  for (;;) {
    com_ptr<com::ICoreWebView2Environment> env;
    if (auto old = std::move(state_)) {
      old->fullscreen.leave(recipe->site.window);
      if (!new_environment) env = old->env;
      retire(*old);
    }
    auto made = make_web_view(*recipe, std::move(env), recovery, url);
    if (!recovery->remake) {  // the window has gone meanwhile, and this host with it
      if (made) retire(**made);
      recovery->remaking = false;
      return;
    }
    if (made) {
      state_ = std::move(*made);
    } else if (!ask_to_try_again(*recovery, recipe->site.window, made.error())) {
      // Closing, or gone: a remake asked for meanwhile has nothing left to do either.
      recovery->remake_again.reset();
      recovery->remaking = false;
      return;
    } else if (!recovery->remake_again) {
      continue;  // the same again
    }
    auto again = std::exchange(recovery->remake_again, std::nullopt);
    if (!again) break;
    std::tie(new_environment, url) = std::move(*again);
  }
  recovery->remaking = false;
}

}  // namespace

result<std::unique_ptr<webview_host>> webview_host::create(
    std::shared_ptr<const webview2_runtime> runtime, webview_site site,
    const webview_options& options) {
  auto host =
      std::make_unique<host_impl>(webview_recipe{std::move(runtime), std::move(site), options});
  if (auto started = host->start(); !started) return unexpected<error>(std::move(started).error());
  return std::unique_ptr<webview_host>(std::move(host));
}

}  // namespace shell::wv2
