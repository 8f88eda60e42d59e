#include "shell/core/invoke.hh"

#include <utility>

namespace shell {

reply_handle::reply_handle(std::string command, reply_sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

reply_handle::reply_handle(reply_handle&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

reply_handle& reply_handle::operator=(reply_handle&& other) noexcept {
  if (this != &other) {
    drop();
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

reply_handle::~reply_handle() {
  drop();
}

void reply_handle::resolve(json value) {
  send(true, std::move(value));
}
void reply_handle::reject(json value) {
  send(false, std::move(value));
}

void reply_handle::send(bool ok, json value) noexcept {
  auto sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  try {
    sink(ok, std::move(value));
  } catch (...) {
    // A sink that fails to carry the answer (out of memory) loses it; nothing escapes, least of
    // all from the destructor.
  }
}

void reply_handle::drop() noexcept {
  if (!sink_) return;
  try {
    return send(false, not_found_text(command_));
  } catch (...) {
    // The name could not be written out: the fixed text below answers instead.
  }
  try {
    send(false, dropped_call_text);
  } catch (...) {
    // Not even that could be made: the answer is lost with the memory it needed.
  }
}

std::string describe_value(const json& v) {
  using t = json::value_t;
  switch (v.type()) {
    case t::null:
      return "null";
    case t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case t::number_integer:
    case t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case t::number_float:
      return "floating point `" + v.dump() + "`";
    case t::array:
      return "sequence";
    case t::object:
      return "map";
    case t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    default:
      return "bytes";
  }
}

}  // namespace shell
