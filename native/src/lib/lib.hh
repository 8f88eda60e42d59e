// The app's entry points: start-up, the command table and its one command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/core/application.hh"
#include "shell/core/context.hh"
#include "shell/core/invoke.hh"

namespace movra {

// Builds the application and hands the main thread to its event loop. Does not return.
[[noreturn]] void start_application();

// The command table: takes `greet`, replies through the request's handle and returns true;
// returns false (replying nothing) for any other name.
bool dispatch_command(shell::command_request&& request);

std::string greet(std::string_view name);

// Assembles the application context from the compiled-in data.
shell::context build_application_context();

inline constexpr std::size_t context_stack_reserve = 8u << 20;
inline constexpr const char* context_thread_name = "create generated application context";

// The steps of start-up that tests replace to reach each failure path. The product uses the
// defaults.
struct startup_steps {
  std::function<shell::context()> build_context = build_application_context;
  std::size_t context_stack = context_stack_reserve;
  std::function<shell::result<std::unique_ptr<shell::application>>(shell::builder&, shell::context)>
      build_app = [](shell::builder& b, shell::context ctx) { return b.build(std::move(ctx)); };
};
[[noreturn]] void start_application(const startup_steps& steps);

}  // namespace movra
