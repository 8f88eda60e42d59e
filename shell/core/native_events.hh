// Events that a back end observes on a window by itself, outside any page call: files dragged
// onto the window. The back end reports each one through engine_host::on_native_event; the core
// delivers it through the event service to the listeners of the window's built-in pages, as an
// emit addressed to the window (target = its label) would reach them.
//
//   "movra://drag-enter"  {"paths": [<absolute path>, ...], "position": {"x": X, "y": Y}}
//   "movra://drag-over"   {"position": {"x": X, "y": Y}}
//   "movra://drag-drop"   {"paths": [<absolute path>, ...], "position": {"x": X, "y": Y}}
//   "movra://drag-leave"  null
//
// Positions are physical pixels of the web view, from its top-left corner. A drag is reported
// when it carries a list of addresses; its paths are the local files among them (possibly none).
// A drag that is dropped ends with "movra://drag-drop", one that goes away with
// "movra://drag-leave"; never both.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell::native_events {

inline constexpr std::string_view drag_enter = "movra://drag-enter";
inline constexpr std::string_view drag_over = "movra://drag-over";
inline constexpr std::string_view drag_drop = "movra://drag-drop";
inline constexpr std::string_view drag_leave = "movra://drag-leave";

// True for the four drag-and-drop events, which a window reports only when its record's
// `drag_drop_enabled` is on.
bool is_drag_event(std::string_view event);

// A point in the web view, in physical pixels.
struct point {
  std::int32_t x = 0, y = 0;
};

nlohmann::json drag_enter_payload(const std::vector<std::string>& paths, point at);
nlohmann::json drag_over_payload(point at);
nlohmann::json drag_drop_payload(const std::vector<std::string>& paths, point at);
nlohmann::json drag_leave_payload();

}  // namespace shell::native_events
