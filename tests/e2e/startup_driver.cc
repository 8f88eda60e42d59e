// Runs the program's real start-up with one step replaced, so that the end-to-end tests can reach
// its failure paths and a window without scripts:
//
//   movra_startup_driver context-fault   building the application context throws
//   movra_startup_driver no-thread       the context thread's stack cannot be had
//   movra_startup_driver build-fault     the shell refuses to build the application
//   movra_startup_driver noscript        the product, with scripts switched off in its window
//   movra_startup_driver product         the product unchanged
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "native/src/lib/lib.hh"
#include "shell/core/application.hh"
#include "shell/core/result.hh"

namespace {

constexpr std::string_view context_fault_text = "context fault raised by the start-up driver";
constexpr std::string_view build_fault_text = "application build refused by the start-up driver";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  movra::startup_steps steps;
  if (mode == "context-fault") {
    steps.build_context = []() -> shell::context {
      throw std::runtime_error(std::string(context_fault_text));
    };
  } else if (mode == "no-thread") {
    // No system can reserve 4 EiB of stack.
    steps.context_stack = std::size_t{1} << 62;
  } else if (mode == "build-fault") {
    steps.build_app = [](shell::builder&,
                         shell::context) -> shell::result<std::unique_ptr<shell::application>> {
      return shell::fail(shell::errc::startup, std::string(build_fault_text));
    };
  } else if (mode == "noscript") {
    steps.build_context = [] {
      shell::context ctx = movra::build_application_context();
      for (auto& window : ctx.config.windows) window.javascript_disabled = true;
      return ctx;
    };
  } else if (mode != "product") {
    std::fprintf(stderr, "usage: %s context-fault|no-thread|build-fault|noscript|product\n",
                 argc > 0 ? argv[0] : "movra_startup_driver");
    return 2;
  }
  movra::start_application(steps);
}
