// "window" and "webview": queries of a window's and its web view's state, the monitors and the
// cursor, and the two toggles. Sizes and positions are physical pixels.
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {
namespace {

json position(std::int32_t x, std::int32_t y) {
  // json turns a list of pairs that each start with a string into an object, so this gives
  // {"x":x,"y":y}.
  return {{"x", x}, {"y", y}};
}
json size(std::uint32_t width, std::uint32_t height) {
  return {{"width", width}, {"height", height}};
}

json monitor(const monitor_info& m) {
  // A monitor without a name is reported with null, not with an empty string.
  return {{"name", m.name.empty() ? json() : json(m.name)},
          {"size", size(m.bounds.width, m.bounds.height)},
          {"position", position(m.bounds.x, m.bounds.y)},
          {"workArea",
           {{"position", position(m.work_area.x, m.work_area.y)},
            {"size", size(m.work_area.width, m.work_area.height)}}},
          {"scaleFactor", m.scale_factor}};
}

// Having no monitor is a valid answer, null, and not an error.
json monitor_or_null(const std::optional<monitor_info>& m) {
  return m ? monitor(*m) : json();
}

error no_window(std::string_view label) {
  return make_error(errc::not_found, "window \"" + std::string(label) + "\" not found");
}

// A command that answers from the named window's state.
command_fn window_query(std::function<json(const window_state&)> answer) {
  // The state is fetched on each call, so `answer` sees the window as it is then. A bad label or
  // an unknown window ends the call with an error before `answer` runs.
  return [answer = std::move(answer)](const call_args& args, engine_base& engine) -> result<json> {
    auto label = args.window_label();
    if (!label) return unexpected<error>(std::move(label).error());
    auto state = engine.window(*label);
    if (!state) return unexpected<error>(no_window(*label));
    return answer(*state);
  };
}

// Keeps a command in the table, so that the page gets null instead of a "not found" error.
command_fn null_answer() {
  return [](const call_args&, engine_base&) -> result<json> { return nullptr; };
}

// Runs a toggle of the named window and answers null.
command_fn window_action(result<void> (engine_base::*action)(std::string_view)) {
  // The window is looked up first so that an unknown label gives the same error as in the queries.
  // An error of the action itself is passed on unchanged.
  return [action](const call_args& args, engine_base& engine) -> result<json> {
    auto label = args.window_label();
    if (!label) return unexpected<error>(std::move(label).error());
    if (!engine.window(*label)) return unexpected<error>(no_window(*label));
    auto done = (engine.*action)(*label);
    if (!done) return unexpected<error>(std::move(done).error());
    return nullptr;
  };
}

}  // namespace

std::unique_ptr<plugin> make_window_service() {
  std::map<std::string, command_fn, std::less<>> commands;
  using state = window_state;

  commands["title"] = window_query([](const state& s) { return json(s.title); });
  commands["inner_position"] =
      window_query([](const state& s) { return position(s.inner.x, s.inner.y); });
  commands["inner_size"] =
      window_query([](const state& s) { return size(s.inner.width, s.inner.height); });
  commands["outer_position"] =
      window_query([](const state& s) { return position(s.outer.x, s.outer.y); });
  commands["outer_size"] =
      window_query([](const state& s) { return size(s.outer.width, s.outer.height); });
  commands["scale_factor"] = window_query([](const state& s) { return json(s.scale_factor); });
  // Null when the theme is not known; otherwise "dark" or "light".
  commands["theme"] = window_query([](const state& s) {
    if (!s.current_theme) return json();
    return json(*s.current_theme == theme::dark ? "dark" : "light");
  });

  // Each row pairs a command name with the bool member of window_state that it reports, so a new
  // flag needs only a new row.
  const std::pair<const char*, bool window_state::*> flags[] = {
      {"is_focused", &state::focused},
      {"is_maximized", &state::maximized},
      {"is_minimized", &state::minimized},
      {"is_fullscreen", &state::fullscreen},
      {"is_visible", &state::visible},
      {"is_decorated", &state::decorated},
      {"is_resizable", &state::resizable},
      {"is_maximizable", &state::maximizable},
      {"is_minimizable", &state::minimizable},
      {"is_closable", &state::closable},
      {"is_always_on_top", &state::always_on_top},
      {"is_enabled", &state::enabled},
  };
  // The lambda copies the member pointer, because `flag` ends with its loop pass while the command
  // lives on in the table.
  for (auto [name, flag] : flags)
    commands[name] = window_query([member = flag](const state& s) { return json(s.*member); });

  // Not built with window_query, whose callback gets only the state: finding the monitor takes the
  // engine and the label.
  commands["current_monitor"] = [](const call_args& args, engine_base& engine) -> result<json> {
    auto label = args.window_label();
    if (!label) return unexpected<error>(std::move(label).error());
    if (!engine.window(*label)) return unexpected<error>(no_window(*label));
    return monitor_or_null(engine.monitor_of(*label));
  };
  commands["primary_monitor"] = [](const call_args&, engine_base& engine) -> result<json> {
    return monitor_or_null(engine.primary_monitor());
  };
  commands["available_monitors"] = [](const call_args&, engine_base& engine) -> result<json> {
    // Starts as an array so that an empty list of monitors answers [] and not null.
    json out = json::array();
    for (const auto& m : engine.monitors()) out.push_back(monitor(m));
    return out;
  };
  // Answers the first monitor whose bounds contain the point, or null when none does. Left and top
  // edges belong to a monitor, right and bottom ones do not: with monitors at 0 and 1920, the
  // first 1920 wide, x = 1920 falls on the second only.
  commands["monitor_from_point"] = [](const call_args& args, engine_base& engine) -> result<json> {
    auto x = args.number("x");
    if (!x) return unexpected<error>(std::move(x).error());
    auto y = args.number("y");
    if (!y) return unexpected<error>(std::move(y).error());
    for (const auto& m : engine.monitors()) {
      // As doubles, the corners can be added to width and height without integer wrap-around or
      // mixed signs: a monitor at -1920 that is 1920 wide ends at 0.
      double left = m.bounds.x, top = m.bounds.y;
      if (*x >= left && *x < left + m.bounds.width && *y >= top && *y < top + m.bounds.height)
        return monitor(m);
    }
    return nullptr;
  };
  commands["cursor_position"] = [](const call_args&, engine_base& engine) -> result<json> {
    auto at = engine.cursor_position();
    // Unlike a missing monitor, an unavailable cursor position is an error, so a page that gets an
    // answer can rely on both numbers.
    if (!at) return fail(errc::platform, "the cursor position is not available");
    return json{{"x", at->first}, {"y", at->second}};
  };
  commands["get_all_windows"] = [](const call_args&, engine_base& engine) -> result<json> {
    return engine.window_labels();
  };
  // Names that only mobile systems give windows.
  commands["activity_name"] = null_answer();
  commands["scene_identifier"] = null_answer();
  commands["internal_toggle_maximize"] = window_action(&engine_base::toggle_maximize);

  return std::make_unique<table_service>("window", std::move(commands));
}

std::unique_ptr<plugin> make_webview_service() {
  std::map<std::string, command_fn, std::less<>> commands;
  // Each window holds one web view under the window's own label, filling its inner area.
  commands["get_all_webviews"] = [](const call_args&, engine_base& engine) -> result<json> {
    // An array from the start, so that no windows gives [] and not null.
    json out = json::array();
    for (const auto& label : engine.window_labels())
      out.push_back({{"label", label}, {"windowLabel", label}});
    return out;
  };
  // Constant because the web view starts at the corner of the inner area. It still goes through
  // window_query, so an unknown window is reported as an error.
  commands["webview_position"] = window_query([](const window_state&) { return position(0, 0); });
  commands["webview_size"] =
      window_query([](const window_state& s) { return size(s.inner.width, s.inner.height); });
  // Takes the window's label, which is also the label of its web view.
  commands["internal_toggle_devtools"] = window_action(&engine_base::toggle_devtools);
  return std::make_unique<table_service>("webview", std::move(commands));
}

}  // namespace shell::services
