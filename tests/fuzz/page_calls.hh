// The program's page-call path as a page reaches it: a real application with the program's grant,
// its command table, the shell's page services and the opener facility, over a stand-in back end
// and a stand-in system. Both stand-ins check what reaches them: the system sees only what the
// scope and the reveal plan admit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/application.hh"

namespace fuzz {

inline constexpr std::string_view builtin_origin = "app://localhost";
inline constexpr std::string_view remote_origin = "https://movra.orvane.com";

struct reply {
  bool ok = false;
  shell::json value;  // the value or the error
};

class page_calls {
 public:
  page_calls();
  ~page_calls();

  // Sends one bridge message as the frame of `origin` in the window `window` sends it, and
  // returns its one reply (a failed property aborts: no reply, two replies, an unreadable one).
  reply send(std::string_view origin, std::string_view window, std::string_view body);

  // Hands `text` to the bridge as a private-world bridge half posts it, from the window
  // `window`, and returns what its route was sent once everything has run.
  std::vector<std::string> post(std::string_view window, std::string_view text);

  // Opener calls that reached the system: URLs opened, paths revealed.
  std::size_t opened() const;

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

// The command identifiers a page can name: the program's grant and its own command, and a few
// that are not granted.
const std::vector<std::string>& known_commands();

}  // namespace fuzz
