/*
 * Holds the command table and its one command: the request's name is matched first, then its
 * argument is read, and the reply goes out through the request's own handle.
 */
#include <string>

#include "native/src/lib/lib.hh"
#include "shell/core/call_args.hh"

namespace movra {

std::string greet(std::string_view name) {
  constexpr std::string_view head = "Hello, ";
  constexpr std::string_view tail = "! You've been greeted from C++!";
  std::string text;
  // Exact final length, so the appends never reallocate: "Ada" gives 7 + 3 + 31 = 41.
  text.reserve(head.size() + name.size() + tail.size());
  text.append(head).append(name).append(tail);
  return text;
}

bool dispatch_command(shell::command_request&& request) {
  if (request.name != "greet") return false;  // the handle answers "not found" as it goes
  auto name = shell::call_args(request.name, request.body).string_view("name", "a borrowed string");
  if (!name)
    request.reply.reject(name.error().message);
  else
    request.reply.resolve(greet(*name));
  // Also true after a rejection: it means the name was known, not that the call succeeded.
  return true;
}

}  // namespace movra
