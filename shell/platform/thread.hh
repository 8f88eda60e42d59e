// A named thread with a given stack reservation, run to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/base/result.hh"

namespace shell {

// Starts `fn` on a new thread whose stack reservation is `stack_reserve` bytes, names it, and
// waits for it to end. Fails when the thread cannot be created; the message is the system's
// description of the error.
result<void> run_on_thread(std::size_t stack_reserve, std::string_view name,
                           const std::function<void()>& fn);

// The calling thread's name ("main" for the process's first thread when it has none).
std::string current_thread_name();

}  // namespace shell
