/*
 * Assembles the application context and drives the process from start-up to exit. The context is
 * built on a thread with a stack size of its own, then handed back to the calling thread, which
 * builds the application and runs it. Each failed step ends the process with a message.
 */
#include <exception>
#include <optional>

#include "native/config.hh"
#include "native/src/lib/generated.hh"
#include "native/src/lib/lib.hh"
#include "shell/core/fatal.hh"
#include "shell/opener/opener.hh"
#include "shell/platform/thread.hh"

namespace movra {

shell::context build_application_context() {
  shell::context ctx;
  ctx.config = app_configuration();
  auto package = package_information();
  // The return type has no room for an error, so it travels as an exception that start_application
  // catches and reports.
  if (!package) throw std::runtime_error(package.error().message);
  ctx.package = std::move(*package);
  ctx.assets = generated::assets;
  ctx.default_window_icon = generated::default_window_icon;
  ctx.acl = generated::acl;
  return ctx;
}

void start_application(const startup_steps& steps) {
  shell::builder builder;
  builder.plugin(shell::opener::init({.link_click_forwarding = true}));
  builder.invoke_handler(dispatch_command);

  // Both are written by the thread through references and read afterwards, which relies on
  // run_on_thread returning only once the function has ended.
  std::optional<shell::context> ctx;
  bool faulted = false;
  auto started = shell::run_on_thread(steps.context_stack, context_thread_name, [&] {
    try {
      ctx.emplace(steps.build_context());
    } catch (const std::exception& e) {
      shell::report_fatal(e.what());
      faulted = true;
    } catch (...) {
      shell::report_fatal("unknown fault");
      faulted = true;
    }
  });
  if (!started) shell::fatal("unable to create thread with 8MiB stack: " + started.error().message);
  if (faulted || !ctx) {
    shell::report_fatal("the generated application context failed during its creation");
    shell::exit_fatal();
  }

  auto app = steps.build_app(builder, std::move(*ctx));
  if (!app) shell::fatal("error while running application: " + app.error().message);
  auto status = (*app)->run();
  if (!status) shell::fatal("Failed to setup app: " + status.error().message);
  // Exiting here keeps the [[noreturn]] promise; the stack is not unwound, so `app` and `builder`
  // are not destroyed.
  std::exit(*status);
}

void start_application() {
  start_application(startup_steps{});
}

}  // namespace movra
