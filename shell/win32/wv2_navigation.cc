// Navigation and frames: the guards that keep every page of another origin away from the built-in
// one, the replacement of the top-level document, the first completed navigation, new windows,
// and the frames whose documents can send bridge messages.
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;

// The page's own empty and srcdoc children.
bool is_own_child_document(std::string_view url) {
  for (std::string_view own : {std::string_view("about:blank"), std::string_view("about:srcdoc")})
    if (url.substr(0, own.size()) == own &&
        (url.size() == own.size() || url[own.size()] == '?' || url[own.size()] == '#'))
      return true;
  return false;
}

}  // namespace

std::string web_state::top_url() const {
  co_string source;
  if (FAILED(webview->get_Source(source.put()))) return {};
  return narrow(source.str());
}

// The window's own navigation: only to http(s) addresses and the built-in origin (never a file:
// address or another scheme); to the built-in origin only as the host's own navigation, or from a
// built-in page.
void web_state::on_navigation_starting(com::ICoreWebView2NavigationStartingEventArgs* args) {
  co_string uri;
  if (FAILED(args->get_Uri(uri.put()))) return;
  const std::string url = narrow(uri.str());
  bool allowed = navigation_allowed(url, site.owner->builtin_origin());
  if (allowed && is_builtin(url) && !std::exchange(own_navigation, false))
    allowed = is_builtin(top_url());
  if (!allowed) {
    args->put_Cancel(TRUE);
    return;
  }
  on_leaving_page(url);
}

// A frame's navigation: only where a frame may go (navigation_allowed): http(s) addresses, the
// built-in origin, and the documents a page makes itself (about:, data:, blob:); never a file:
// address, javascript: or another scheme, nor an address that cannot be read. To the built-in
// origin: only inside a built-in top-level page, and only where the resource filter sees the
// frame's requests. While the top-level document is built-in, its frames stay built-in too: the
// resource filter cannot tell which document asked for a file, so a built-in page holds no frame
// of another origin, and every request for the built-in origin comes from a built-in document or
// from a remote top-level page, which is refused. The page's own empty and srcdoc children
// (about:blank, about:srcdoc) stay.
void web_state::on_frame_navigation(com::ICoreWebView2NavigationStartingEventArgs* args) {
  co_string uri;
  const std::string url = SUCCEEDED(args->get_Uri(uri.put())) ? narrow(uri.str()) : "";
  if (!navigation_allowed(url, site.owner->builtin_origin(), navigation_frame::child)) {
    args->put_Cancel(TRUE);
    return;
  }
  const bool top_builtin = is_builtin(top_url());
  if (is_builtin(url)) {
    if (!filters_every_source || !top_builtin) args->put_Cancel(TRUE);
    return;
  }
  if (top_builtin && !is_own_child_document(url)) args->put_Cancel(TRUE);
}

// A new top-level document: replies to the old one and its frames are dropped, and what the old
// page owned in the core ends with it, its unread count too. (A navigation within the document
// raises no ContentLoading.)
void web_state::on_content_loading() {
  const std::uint64_t generation = targets[0].generation + 1;
  targets.clear();
  targets[0].generation = generation;
  remember_page();
  site.owner->page_new_document(site.label);
  if (engine_host* h = host()) h->on_page_replaced(site.label);
}

// The first completed navigation shows the window. Each one reads the title again: a new document
// with the title of the one before raises no DocumentTitleChanged.
void web_state::on_navigation_completed() {
  on_title_changed();
  if (std::exchange(shown, true)) return;
  if (site.on_first_paint) site.on_first_paint();
}

void web_state::add_frame(com::ICoreWebView2Frame* created) {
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

namespace {

result<void> add_page_handlers(web_state& state) {
  auto& webview = state.webview;
  std::weak_ptr<web_state> weak = state.weak_from_this();
  com::EventRegistrationToken token{};
  HRESULT hr = webview->add_NavigationStarting(
      make_handler<com::ICoreWebView2NavigationStartingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2NavigationStartingEventArgs* a) {
            if (auto self = weak.lock()) self->on_navigation_starting(a);
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the navigation handler"); !r) return r;
  hr = webview->add_ContentLoading(
      make_handler<com::ICoreWebView2ContentLoadingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2ContentLoadingEventArgs*) {
            if (auto self = weak.lock()) self->on_content_loading();
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the content handler"); !r) return r;
  hr = webview->add_NavigationCompleted(
      make_handler<com::ICoreWebView2NavigationCompletedEventHandler>([weak](com::ICoreWebView2*,
                                                                             IUnknown*) {
        if (auto self = weak.lock()) self->on_navigation_completed();
      }).get(),
      &token);
  if (auto r = check_added(hr, "the navigation end handler"); !r) return r;
  hr = webview->add_NewWindowRequested(
      make_handler<com::ICoreWebView2NewWindowRequestedEventHandler>(
          [](com::ICoreWebView2*, com::ICoreWebView2NewWindowRequestedEventArgs* a) {
            // Never a second window: handled, and no window given, so nothing opens.
            a->put_Handled(TRUE);
          })
          .get(),
      &token);
  return check_added(hr, "the new-window handler");
}

result<void> add_frame_handlers(web_state& state) {
  auto& webview = state.webview;
  std::weak_ptr<web_state> weak = state.weak_from_this();
  com::EventRegistrationToken token{};
  HRESULT hr = webview->add_FrameNavigationStarting(
      make_handler<com::ICoreWebView2NavigationStartingEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2NavigationStartingEventArgs* a) {
            if (auto self = weak.lock()) self->on_frame_navigation(a);
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the frame navigation handler"); !r) return r;
  // Frames are reported where the runtime has ICoreWebView2_4; without it, no frame's message
  // reaches the host.
  auto webview4 = webview.query<com::ICoreWebView2_4>();
  if (!webview4) return {};
  hr = webview4->add_FrameCreated(
      make_handler<com::ICoreWebView2FrameCreatedEventHandler>(
          [weak](com::ICoreWebView2*, com::ICoreWebView2FrameCreatedEventArgs* a) {
            auto self = weak.lock();
            com_ptr<com::ICoreWebView2Frame> frame;
            if (self && SUCCEEDED(a->get_Frame(frame.put())) && frame) self->add_frame(frame.get());
          })
          .get(),
      &token);
  return check_added(hr, "the frame handler");
}

}  // namespace

result<void> add_navigation_handlers(web_state& state) {
  if (auto r = add_page_handlers(state); !r) return r;
  return add_frame_handlers(state);
}

}  // namespace shell::wv2
