// A window's unread count on Windows. The page's side: the top-level document's title
// (DocumentTitleChanged), its Badging API calls (the page signals of signal_webview2.js) and its
// new documents (ContentLoading, wv2_navigation.cc), handed to the core, which works out the count.
// What the window shows of it: its title, an overlay on its taskbar button, and a flash of the
// button when the count rises while the user is in another window.
#include <windows.h>

#include "shell/core/url.hh"
#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::widen;

// Longer than any page signal, in UTF-16 units: "notification-permission" has 23, "badge " with a
// count of at most 16 digits 22.
constexpr std::size_t max_page_signal = 32;

// Whether the user is at the window: it, or a window that it owns (a dialog), is in front.
bool in_foreground(HWND window) {
  HWND front = GetForegroundWindow();
  return front && GetAncestor(front, GA_ROOTOWNER) == window;
}

}  // namespace

std::optional<page_signal> page_signal_in(std::wstring_view message) {
  if (message.empty() || message.size() > max_page_signal) return std::nullopt;
  auto signal = read_page_signal(narrow(message));
  if (!signal) return std::nullopt;
  return *signal;
}

// --- The page's side ------------------------------------------------------------------------

void web_state::on_title_changed() {
  co_string title;
  if (FAILED(webview->get_DocumentTitle(title.put()))) return;
  site.owner->page_title(site.label, narrow(title.view()));
}

// Frames have no Badging API (the page script gives it to the top-level document only), and
// notification permissions are the engine's own here: only a badge of the top-level document
// counts. A signal whose document another origin's page has replaced since changes nothing.
void web_state::on_page_signal(std::uint64_t id,
                               com::ICoreWebView2WebMessageReceivedEventArgs* args,
                               const page_signal& signal) {
  if (id != 0 || signal.what != page_signal::kind::badge) return;
  co_string source;
  if (FAILED(args->get_Source(source.put()))) return;
  const std::string origin = origin_of(narrow(source.view()));
  if (origin.empty() || origin != origin_of(top_url())) return;
  site.owner->page_badge(site.label, signal.badge);
}

result<void> add_unread_handler(web_state& state) {
  com::EventRegistrationToken token{};
  return check_added(state.webview->add_DocumentTitleChanged(
                         make_handler<com::ICoreWebView2DocumentTitleChangedEventHandler>(
                             [weak = state.weak_from_this()](com::ICoreWebView2*, IUnknown*) {
                               if (auto self = weak.lock()) self->on_title_changed();
                             })
                             .get(),
                         &token),
                     "the title handler");
}

// --- The engine's side ----------------------------------------------------------------------

void engine::page_new_document(std::string_view label) {
  if (window_base* w = engine_base::find(label)) unread_new_document(*w);
}

void engine::page_title(std::string_view label, std::string_view title) {
  if (window_base* w = engine_base::find(label)) unread_title_changed(*w, title);
}

void engine::page_badge(std::string_view label, const unread_badge& badge) {
  if (window_base* w = engine_base::find(label)) unread_badge_called(*w, badge);
}

void engine::show_unread_impl(window_base& w, const unread_change& change) {
  auto& e = static_cast<window_entry&>(w);
  if (!e.hwnd) return;
  SetWindowTextW(e.hwnd, widen(change.title).c_str());
  show_overlay(e);
  if (tray_) tray_->show_count(change.program);
  if (change.rose && !in_foreground(e.hwnd))
    if (taskbar_button* button = taskbar_of(e)) button->flash();
}

taskbar_button* engine::taskbar_of(window_entry& e) {
  if (!e.taskbar && make_taskbar_) e.taskbar = make_taskbar_(e.hwnd);
  return e.taskbar.get();
}

// Drawn at the window's DPI. None has no icon, and the overlay goes; so it does when the icon
// cannot be drawn, rather than leave an older count on the button. The icon is destroyed once the
// shell has its copy.
void engine::show_overlay(window_entry& e) {
  taskbar_button* button = taskbar_of(e);
  if (!button) return;
  const unread_badge& badge = e.unread().current();
  UINT dpi = GetDpiForWindow(e.hwnd);
  if (dpi == 0) dpi = default_dpi;
  if (auto icon = overlay_icon::draw(badge, dpi))
    button->set_overlay(&*icon, widen(unread_description(badge)));
  else
    button->set_overlay(nullptr, std::wstring());
}

void engine::taskbar_button_created(window_entry& e) {
  if (!e.taskbar) return;  // it never showed anything
  e.taskbar->button_created();
  show_overlay(e);
}

}  // namespace shell::wv2
