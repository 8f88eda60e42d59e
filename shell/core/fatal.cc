#include "shell/core/fatal.hh"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/platform/thread.hh"

namespace shell {

void report_fatal(std::string_view text) noexcept {
  try {
    std::string line = "fatal error in thread '" + current_thread_name() + "': ";
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory while reporting: the exit status still tells.
  }
}

void exit_fatal() noexcept {
  std::fflush(stderr);
  std::_Exit(fatal_exit_status);
}

void fatal(std::string_view text) noexcept {
  report_fatal(text);
  exit_fatal();
}

}  // namespace shell
