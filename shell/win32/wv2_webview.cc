// One web view as its window sees it (webview_host), and its making in named steps: the
// environment, the controller, the settings, the handlers of each concern, the page scripts and
// the first navigation.
#include "shell/win32/wv2_webview.hh"

#include "shell/win32/wv2_drag.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::widen;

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
    state->fullscreen_changed.reset();
    state->controller->Close();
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

 private:
  std::shared_ptr<web_state> state_;
};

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
  for (auto add : {add_resource_handlers, add_navigation_handlers, add_bridge_handlers,
                   add_fullscreen_handler})
    if (auto r = add(state); !r) return r;
  return {};
}

// The scripts at document creation in every frame: the bridge's WebView2 half, the drag script
// where the window has drag and drop on, then the window's scripts in order.
std::vector<std::string_view> page_scripts(const webview_options& options) {
  std::vector<std::string_view> scripts{webview2_bridge_script};
  if (options.record->drag_drop_enabled) scripts.push_back(webview2_drag_script);
  scripts.insert(scripts.end(), options.page_scripts.begin(), options.page_scripts.end());
  return scripts;
}

// Fits the web view to the window, shows it within the (still hidden) window and opens the
// record's start page on the built-in origin.
result<void> start_first_navigation(web_state& state, webview_host& host,
                                    const window_record& record) {
  RECT client{};
  GetClientRect(state.site.window, &client);
  host.fit(client);
  state.controller->put_IsVisible(TRUE);
  state.own_navigation = true;
  const std::string start_page = state.site.owner->builtin_url(record.url);
  HRESULT hr = state.webview->Navigate(widen(start_page).c_str());
  if (FAILED(hr))
    return fail(errc::platform,
                "the start page " + start_page + " could not be opened: " + hr_text(hr));
  return {};
}

}  // namespace

result<std::unique_ptr<webview_host>> webview_host::create(
    std::shared_ptr<const webview2_runtime> runtime, webview_site site,
    const webview_options& options) {
  const window_record& record = *options.record;
  auto state = std::make_shared<web_state>();
  state->site = std::move(site);
  state->drag_drop = record.drag_drop_enabled;

  auto env = create_environment(*runtime, record, options.data_dir);
  if (!env) return unexpected<error>(std::move(env).error());
  state->env = std::move(*env);
  auto controller = create_controller(*state->env, state->site.window);
  if (!controller) return unexpected<error>(std::move(controller).error());
  state->controller = std::move(*controller);
  // From here on a failure closes the controller again.
  auto host = std::make_unique<host_impl>(state);

  result<void> made = take_webview(*state);
  if (made) made = apply_settings(*state->webview, record);
  if (made) made = add_handlers(*state);
  // All of the scripts are in place before the first navigation starts.
  if (made) made = add_page_scripts(*state->webview, page_scripts(options));
  if (made) made = start_first_navigation(*state, *host, record);
  if (!made) return unexpected<error>(std::move(made).error());
  return std::unique_ptr<webview_host>(std::move(host));
}

}  // namespace shell::wv2
