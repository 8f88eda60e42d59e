/*
 * Builds the JSON payloads of the drag events, with one helper shaping the position they share,
 * and recognises those events by exact name.
 */
#include "shell/core/native_events.hh"

namespace shell::native_events {
namespace {

nlohmann::json position(point at) {
  return {{"x", at.x}, {"y", at.y}};
}

}  // namespace

bool is_drag_event(std::string_view event) {
  return event == drag_enter || event == drag_over || event == drag_drop || event == drag_leave;
}

nlohmann::json drag_enter_payload(const std::vector<std::string>& paths, point at) {
  return {{"paths", paths}, {"position", position(at)}};
}

nlohmann::json drag_over_payload(point at) {
  return {{"position", position(at)}};
}

nlohmann::json drag_drop_payload(const std::vector<std::string>& paths, point at) {
  return {{"paths", paths}, {"position", position(at)}};
}

nlohmann::json drag_leave_payload() {
  // A null pointer converts to JSON null, not to an empty object.
  return nullptr;
}

}  // namespace shell::native_events
