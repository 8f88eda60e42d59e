#include "shell/core/engine.hh"

namespace shell {

engine_base::engine_base(std::shared_ptr<bridge::ui_thread> ui,
                         std::shared_ptr<bridge::worker> work)
    : bridge_(std::move(ui), std::move(work)) {}

bool engine_base::is_builtin(std::string_view origin_or_url) const {
  // "<scheme>://<host>" followed by nothing, a port-free path, a query or a fragment.
  const std::string prefix = builtin_origin();
  if (origin_or_url.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = origin_or_url.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

error label_taken(const std::string& label) {
  return make_error(errc::invalid_argument, "a window labelled \"" + label + "\" already exists");
}

}  // namespace

result<void> engine_base::open_window(const webview_options& options) {
  const std::string& label = options.record->label;
  if (windows_.count(label)) return unexpected<error>(label_taken(label));
  auto opened = open_window_impl(options);
  if (!opened) {
    windows_.erase(label);
    return opened;
  }
  if (window_base* w = find(label)) w->base_title_ = options.record->title;
  return opened;
}

result<window_base*> engine_base::adopt_window(std::unique_ptr<window_base> window) {
  const std::string& label = window->label();
  if (windows_.count(label)) return unexpected<error>(label_taken(label));
  window_base* w = window.get();
  windows_.emplace(label, std::move(window));
  return w;
}

window_base* engine_base::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<window_base*> engine_base::open_windows() const {
  std::vector<window_base*> out;
  out.reserve(windows_.size());
  for (const auto& [label, w] : windows_) out.push_back(w.get());
  return out;
}

void engine_base::window_closed(const window_base& window) {
  auto it = windows_.find(window.label());
  if (it == windows_.end() || it->second.get() != &window) return;
  // The entry (and the back end's handles in it) goes after the host has forgotten its page.
  auto gone = std::move(it->second);
  windows_.erase(it);
  if (host_) host_->on_page_replaced(gone->label());
  if (windows_.empty()) quit_impl();
}

std::optional<window_state> engine_base::window(std::string_view label) {
  window_base* w = find(label);
  if (!w) return std::nullopt;
  return window_impl(*w);
}

std::vector<std::string> engine_base::window_labels() const {
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::optional<monitor_info> engine_base::monitor_of(std::string_view label) {
  window_base* w = find(label);
  if (!w) return std::nullopt;
  return monitor_of_impl(*w);
}

result<void> engine_base::toggle_maximize(std::string_view label) {
  window_base* w = find(label);
  if (!w) return fail(errc::not_found, "window not found");
  return toggle_maximize_impl(*w);
}

result<void> engine_base::toggle_devtools(std::string_view label) {
  window_base* w = find(label);
  if (!w) return fail(errc::not_found, "window not found");
  return toggle_devtools_impl(*w);
}

void engine_base::push_to_pages(std::string_view label, std::string_view message) {
  if (window_base* w = find(label)) push_to_pages_impl(*w, message);
}

void engine_base::unread_new_document(window_base& window) {
  const unread_badge before = window.unread().current();
  if (window.unread().new_document()) unread_changed(window, before);
}

void engine_base::unread_title_changed(window_base& window, std::string_view title) {
  const unread_badge before = window.unread().current();
  if (window.unread().title_changed(title)) unread_changed(window, before);
}

void engine_base::unread_badge_called(window_base& window, const unread_badge& badge) {
  const unread_badge before = window.unread().current();
  if (window.unread().badge_called(badge)) unread_changed(window, before);
}

unread_badge engine_base::unread_program() const {
  std::vector<unread_badge> counts;
  counts.reserve(windows_.size());
  for (const auto& [label, w] : windows_) counts.push_back(w->unread().current());
  return unread_total(counts);
}

void engine_base::unread_changed(window_base& window, const unread_badge& before) {
  const unread_badge& now = window.unread().current();
  show_unread_impl(window, {unread_title(now, window.base_title()), now, unread_program(),
                            unread_rose(before, now)});
}

result<void> engine_base::set_zoom(std::string_view label, double zoom) {
  window_base* w = find(label);
  if (!w) return fail(errc::not_found, "window not found");
  preferences checked;
  if (auto ok = checked.set("zoom", zoom); !ok) return ok;
  return set_zoom_impl(*w, checked.zoom);
}

void engine_base::present_window(std::string_view label) {
  if (window_base* w = find(label)) present_window_impl(*w);
}

std::optional<window_place> engine_base::place_of(std::string_view label) {
  window_base* w = find(label);
  if (!w) return std::nullopt;
  return place_impl(*w);
}

}  // namespace shell
