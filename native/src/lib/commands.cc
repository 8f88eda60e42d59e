#include <string>

#include "native/src/lib/lib.hh"

namespace movra {
namespace {

constexpr std::string_view args_head = "invalid args `name` for command `greet`: ";

shell::result<std::string> name_argument(const shell::invoke_body& body) {
  auto error = [](std::string detail) {
    return shell::fail(shell::errc::invalid_argument, std::string(args_head) + detail);
  };
  const auto* value = std::get_if<shell::json>(&body);
  if (!value)
    return error(
        "command greet expected a value for key name but the IPC call used a bytes payload");
  if (!value->is_object()) return error("command greet missing required key name");
  auto it = value->find("name");
  if (it == value->end()) return error("command greet missing required key name");
  if (!it->is_string())
    return error("invalid type: " + shell::describe_value(*it) + ", expected a borrowed string");
  return it->get<std::string>();
}

}  // namespace

std::string greet(std::string_view name) {
  constexpr std::string_view head = "Hello, ";
  constexpr std::string_view tail = "! You've been greeted from C++!";
  std::string text;
  text.reserve(head.size() + name.size() + tail.size());
  text.append(head).append(name).append(tail);
  return text;
}

bool dispatch_command(shell::command_request&& request) {
  if (request.name != "greet") return false;  // the handle answers "not found" as it goes
  auto name = name_argument(request.body);
  if (!name)
    request.reply.reject(name.error().message);
  else
    request.reply.resolve(greet(*name));
  return true;
}

}  // namespace movra
