// The product with the engine's stand-in capture devices (a camera, a microphone and a
// screen) in its window, so that a page's getUserMedia gets a track on a machine without any.
#include "native/src/lib/lib.hh"

int main(int, char**) {
  movra::startup_steps steps;
  steps.build_context = [] {
    shell::context ctx = movra::build_application_context();
    for (auto& window : ctx.config.windows) window.mock_capture_devices = true;
    return ctx;
  };
  movra::start_application(steps);
}
