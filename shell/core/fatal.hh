// Fatal start-up failures: a report on standard error (dropped when there is none), then exit 101.
#pragma once

#include <string_view>

namespace shell {

inline constexpr int fatal_exit_status = 101;

// Writes "fatal error in thread '<name>': <text>" and a newline to standard error.
void report_fatal(std::string_view text) noexcept;
[[noreturn]] void fatal(std::string_view text) noexcept;
[[noreturn]] void exit_fatal() noexcept;

}  // namespace shell
