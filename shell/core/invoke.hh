// A page call on its way through the shell: the request, its argument body and its one reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/acl.hh"

namespace shell {

using json = nlohmann::json;

// Arguments of a call: a JSON value, or raw bytes when the page passed binary data.
using invoke_body = std::variant<json, std::vector<std::uint8_t>>;

// Where a reply goes: success (ok = true) or failure, each a JSON value.
using reply_sink = std::function<void(bool ok, json value)>;

// Carries exactly one reply back to the calling page. Move-only. Dropping an unanswered handle
// answers the page "Command <name> not found", so a released request is never left pending; when
// that text cannot be made (out of memory), it answers `dropped_call_text` instead.
class reply_handle {
 public:
  reply_handle() = default;
  reply_handle(std::string command, reply_sink sink);
  reply_handle(reply_handle&&) noexcept;
  reply_handle& operator=(reply_handle&&) noexcept;
  reply_handle(const reply_handle&) = delete;
  reply_handle& operator=(const reply_handle&) = delete;
  ~reply_handle();

  void resolve(json value);
  void reject(json value);

 private:
  void send(bool ok, json value) noexcept;
  // Answers an unanswered call as dropped; never throws, so a destructor may call it.
  void drop() noexcept;
  std::string command_;
  reply_sink sink_;
};

// What the app's command handler receives for one page call of one of its own commands.
struct command_request {
  std::string name;
  invoke_body body;
  reply_handle reply;
  std::vector<const grant_entry*> acl;
};

// The app's command handler. It replies through the request's handle, at once or later; a request
// it drops unanswered (a command that is not its own) gets "Command <name> not found" from the
// handle.
using command_handler = std::function<void(command_request&&)>;

// How an argument value of the wrong type is described in "invalid type: ..." errors:
// null, boolean `true`, integer `5`, floating point `0.5`, string "x", sequence, map.
std::string describe_value(const json& v);

// The answer of a dropped handle whose own text could not be made.
inline constexpr const char* dropped_call_text = "the call ended without an answer";

inline std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace shell
