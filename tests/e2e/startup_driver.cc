// Runs the program's real start-up with one step replaced, so that the end-to-end tests can reach
// its failure paths and a window without scripts:
//
//   movra_startup_driver context-fault   building the application context throws
//   movra_startup_driver no-thread       the context thread's stack cannot be had
//   movra_startup_driver build-fault     the shell refuses to build the application
//   movra_startup_driver window-fault    the shell cannot open the configured windows (two
//                                        windows share the label "main")
//   movra_startup_driver noscript        the product, with scripts switched off in its window
//   movra_startup_driver product         the product unchanged
//   movra_startup_driver watch           the product, writing each built-in file it serves
//                                        ("served: <path>") and each bridge message it receives
//                                        ("bridge message from <origin>: <body>") to stderr
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "native/src/lib/lib.hh"
#include "shell/base/result.hh"
#include "shell/core/application.hh"
#include "tests/forwarding_host.hh"

namespace {

constexpr std::string_view context_fault_text = "context fault raised by the start-up driver";
constexpr std::string_view build_fault_text = "application build refused by the start-up driver";

// Stands between the back end and the application and reports what passes.
class watcher final : public testing_support::forwarding_host {
 public:
  using forwarding_host::forwarding_host;
  shell::asset_response serve(std::string_view path) override {
    std::fprintf(stderr, "served: %.*s\n", static_cast<int>(path.size()), path.data());
    return forwarding_host::serve(path);
  }
  // Every bridge message's sender is asked about first: one that may call nothing goes no further.
  bool admits(std::string_view window_label, std::string_view frame_origin,
              std::string_view frame_url) override {
    const bool admitted = forwarding_host::admits(window_label, frame_origin, frame_url);
    if (!admitted)
      std::fprintf(stderr, "bridge message from %.*s: (refused before reading)\n",
                   static_cast<int>(frame_origin.size()), frame_origin.data());
    return admitted;
  }
  void on_call(std::string_view window_label, std::string_view frame_origin,
               std::string_view frame_url, shell::result<shell::bridge::message>&& message,
               shell::reply_sink&& reply) override {
    std::fprintf(stderr, "bridge message from %.*s: %s\n", static_cast<int>(frame_origin.size()),
                 frame_origin.data(), message ? message->cmd.c_str() : "(unreadable)");
    forwarding_host::on_call(window_label, frame_origin, frame_url, std::move(message),
                             std::move(reply));
  }
};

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
    steps.build_app =
        [](shell::builder&,
           const shell::context&) -> shell::result<std::unique_ptr<shell::application>> {
      return shell::fail(shell::errc::startup, std::string(build_fault_text));
    };
  } else if (mode == "window-fault") {
    steps.build_context = [] {
      shell::context ctx = movra::build_application_context();
      ctx.config.windows.push_back(ctx.config.windows.at(0));
      return ctx;
    };
  } else if (mode == "watch") {
    steps.build_app = [](shell::builder& b,
                         shell::context ctx) -> shell::result<std::unique_ptr<shell::application>> {
      auto engine = shell::make_engine();
      if (!engine) return shell::unexpected<shell::error>(std::move(engine).error());
      shell::engine_base& back_end = **engine;
      auto app = b.build(std::move(ctx), std::move(*engine));
      if (app) {
        static watcher watch(**app);
        back_end.set_host(&watch);
      }
      return app;
    };
  } else if (mode == "noscript") {
    steps.build_context = [] {
      shell::context ctx = movra::build_application_context();
      for (auto& window : ctx.config.windows) window.javascript_disabled = true;
      return ctx;
    };
  } else if (mode != "product") {
    std::fprintf(
        stderr,
        "usage: %s context-fault|no-thread|build-fault|window-fault|noscript|watch|product\n",
        argc > 0 ? argv[0] : "movra_startup_driver");
    return 2;
  }
  movra::start_application(steps);
}
