// The fixture build with drag and drop switched off in its window: the shell reports no
// drag-and-drop events there.
#include "native/src/lib/lib.hh"

int main(int, char**) {
  movra::startup_steps steps;
  steps.build_context = [] {
    shell::context ctx = movra::build_application_context();
    for (auto& window : ctx.config.windows) window.drag_drop_enabled = false;
    return ctx;
  };
  movra::start_application(steps);
}
