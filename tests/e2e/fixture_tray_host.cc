// The product with a stand-in tray host plugged into its engine, so that running in the background
// can be tried where this build shows no tray icon. It tells on standard error what an icon would
// show ("tray: on", "tray: off", "tray: unread <n>"); its menu is two signals: SIGHUP shows the
// windows, SIGUSR2 quits.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "native/src/lib/lib.hh"
#include "shell/gtk/wkg.hh"

namespace {

class stand_in_tray final : public shell::wkg::tray_host {
 public:
  shell::background_support support() override { return {true, ""}; }
  shell::result<void> show(bool on) override {
    std::fprintf(stderr, "tray: %s\n", on ? "on" : "off");
    return {};
  }
  void show_unread(const shell::unread_badge& program) override {
    std::fprintf(stderr, "tray: unread %llu\n",
                 static_cast<unsigned long long>(program.at_least()));
  }
};

gboolean show_windows(gpointer engine) {
  static_cast<shell::wkg::engine*>(engine)->present_windows();
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer engine) {
  static_cast<shell::wkg::engine*>(engine)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int, char**) {
  movra::startup_steps steps;
  steps.build_app = [](shell::builder& builder,
                       shell::context ctx) -> shell::result<std::unique_ptr<shell::application>> {
    auto made = shell::make_engine();
    if (!made) return shell::unexpected<shell::error>(std::move(made).error());
    auto* engine = static_cast<shell::wkg::engine*>(made->get());
    engine->set_tray(std::make_unique<stand_in_tray>());
    g_unix_signal_add(SIGHUP, show_windows, engine);
    g_unix_signal_add(SIGUSR2, quit, engine);
    return builder.build(std::move(ctx), std::move(*made));
  };
  movra::start_application(steps);
}
