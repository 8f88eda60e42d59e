// The event loop, polite ends, monitors and the cursor.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include "shell/gtk/wkg.hh"
#include "shell/gtk/wkg_processes.hh"

namespace shell {

result<std::unique_ptr<engine_base>> make_engine() {
  // The application id names the window's class (WM_CLASS, both parts) and its Wayland app id,
  // so that the desktop matches the window to com.orvane.movra.desktop and its icon. The class
  // is set after initialising: initialising sets it from the program name, capitalised.
  g_set_prgname("com.orvane.movra");
  if (!gtk_init_check(nullptr, nullptr)) return fail(errc::startup, "cannot open display");
  gdk_set_program_class("com.orvane.movra");
  return std::unique_ptr<engine_base>(std::make_unique<wkg::engine>());
}

namespace wkg {
namespace {

physical_rect scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
          static_cast<std::uint32_t>(r.height * scale)};
}

monitor_info describe(GdkMonitor* m) {
  monitor_info info;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  info.bounds = scaled(r, scale);
  gdk_monitor_get_workarea(m, &r);
  info.work_area = scaled(r, scale);
  info.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  return info;
}

// Xlib's handler for a broken connection is one for the whole process; the toolkit's ends the
// process on the spot. For the toolkit's display it is replaced by one that returns, after which
// Xlib calls that display's exit handler (libX11 1.7 and later), which returns too: the display is
// then marked broken and Xlib makes no further request on it.
Display* watched_display = nullptr;
XIOErrorHandler toolkit_io_error = nullptr;
engine* watching_engine = nullptr;  // none once the engine is gone: the process is ending

int on_io_error(Display* display) {
  if (display != watched_display && toolkit_io_error) return toolkit_io_error(display);
  return 0;
}

void on_io_error_exit(Display*, void*) {
  if (watching_engine) watching_engine->display_lost();
}

}  // namespace

namespace {

// The default main context's thread, where the engine was made and its loop runs.
class main_loop_thread final : public bridge::ui_thread {
 public:
  bool current() const override { return std::this_thread::get_id() == id_; }
  void post(std::function<void()> job) override {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job,
                               new std::function<void()>(std::move(job)), delete_job);
  }
  void after(std::chrono::seconds delay, std::function<void()> job) override {
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_job,
                               new std::function<void()>(std::move(job)), delete_job);
  }

 private:
  // Runs a job held on the heap (its data) once. Nothing escapes into the loop: a job that throws
  // is left at that.
  static gboolean run_job(gpointer job) {
    try {
      (*static_cast<std::function<void()>*>(job))();
    } catch (...) {
      // Left at that: each job answers its call itself.
    }
    return G_SOURCE_REMOVE;
  }
  static void delete_job(gpointer job) { delete static_cast<std::function<void()>*>(job); }

  std::thread::id id_ = std::this_thread::get_id();
};

}  // namespace

engine::engine()
    : engine_base(std::make_shared<main_loop_thread>()),
      ending_(ref<GCancellable>::adopt(g_cancellable_new())) {
  // A polite close: SIGTERM and SIGINT close the windows as the close button would.
  for (int sig : {SIGTERM, SIGINT})
    signal_sources_.emplace_back(g_unix_signal_add(sig, on_terminate, this));
  watch_display();
}

void engine::watch_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  watched_display = gdk_x11_display_get_xdisplay(display);
  XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) toolkit_io_error = previous;
  watching_engine = this;
  XSetIOErrorExitHandler(watched_display, on_io_error_exit, nullptr);
}

void engine::display_lost() noexcept {
  if (display_lost_) return;
  display_lost_ = true;
  std::fprintf(stderr, "movra: the connection to the display was lost; the program ends\n");
  std::fflush(stderr);
  quit_impl();
}

engine::~engine() {
  g_cancellable_cancel(ending_.get());
  if (watching_engine == this) watching_engine = nullptr;
  if (loop_) g_main_loop_unref(loop_);
}

gboolean engine::on_terminate(gpointer self) {
  static_cast<engine*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

void engine::close_windows_impl() {
  quit();
}

void engine::present_windows_impl() {
  for (window_base* w : open_windows()) present_window_impl(*w);
}

// Also a window hidden in the background: presenting shows it.
void engine::present_window_impl(window_base& w) {
  gtk_window_present(GTK_WINDOW(static_cast<window_entry&>(w).toplevel));
}

int engine::run_impl() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!display_lost_) g_main_loop_run(loop_);
  g_cancellable_cancel(ending_.get());
  // The program's side of the web engine goes first (the windows, and with them the web views,
  // went as they closed). The network process then writes what the pages stored and ends on its
  // own; a process exit before that would cut it short.
  if (display_lost_) {
    // The windows did not close: they go here, with Xlib marking every request to the lost
    // server as done without sending it.
    for (window_base* w : open_windows())
      gtk_widget_destroy(static_cast<window_entry*>(w)->toplevel);
  }
  launcher_.reset();  // the dock forgets the program's count: it sends the cleared state
  context_.reset();
  auto left = wait_for_engine_processes(engine_exit_bound);
  if (!left.empty()) {
    std::fprintf(stderr,
                 "movra: the web engine did not end within %lld s; what pages stored in the "
                 "last moments may not have been saved\n",
                 static_cast<long long>(engine_exit_bound.count() / 1000));
    std::fflush(stderr);
  }
  return 0;
}

void engine::quit_impl() {
  if (loop_) g_main_loop_quit(loop_);
}

std::vector<monitor_info> engine::monitors_impl() {
  std::vector<monitor_info> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    out.push_back(describe(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<monitor_info> engine::primary_monitor_impl() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<monitor_info> engine::monitor_of_impl(window_base& w) {
  GdkWindow* gdk = gtk_widget_get_window(static_cast<window_entry&>(w).toplevel);
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<std::pair<double, double>> engine::cursor_position_impl() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return std::pair<double, double>{x * scale, y * scale};
}

}  // namespace wkg
}  // namespace shell
