#include "shell/platform/profile_claim.hh"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace shell {

struct profile_claim::state {
  int lock_fd = -1;
  GApplication* app = nullptr;
  GCancellable* connecting = nullptr;  // the connection to the bus, until it is up
  std::function<void()> activate;
  GDBusConnection* bus = nullptr;
  gulong closed_handler = 0;
  std::function<void()> lost;

  ~state();
  // Takes the name `id` once the session bus is connected.
  void register_name(const std::string& id, std::function<void()> on_activate_asked);
  void watch_bus();
  static void on_activate(GApplication* app, gpointer self);
  static void on_bus_ready(GObject* source, GAsyncResult* result, gpointer self);
  static void on_closed(GDBusConnection* bus, gboolean remote, GError* error, gpointer self);
};

namespace {

constexpr const char* lock_name = "instance.lock";
// How long a later start keeps asking while the holder of the profile is still starting up.
constexpr gint64 answer_bound_us = 10 * G_USEC_PER_SEC;

std::string object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Asks the primary instance of `id` to activate. True when it answered.
bool ask_to_activate(GDBusConnection* bus, const std::string& id) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"))
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, id.c_str(), object_path(id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  return reply != nullptr;
}

// The GApplication identifier for a profile folder: its folder name (when that is a valid
// application identifier) plus a hash of its absolute path.
std::string application_id(const std::filesystem::path& profile) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(profile, ec);
  if (ec) absolute = std::filesystem::absolute(profile, ec);
  const std::string text = absolute.string();
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "Profile_%016llx", static_cast<unsigned long long>(hash));
  std::string base = absolute.filename().string();
  if (!g_application_id_is_valid(base.c_str())) base = "shell.instance";
  std::string id = base + "." + suffix;
  return g_application_id_is_valid(id.c_str()) ? id : std::string("shell.instance.") + suffix;
}

}  // namespace

profile_claim::state::~state() {
  if (connecting) {
    g_cancellable_cancel(connecting);
    g_object_unref(connecting);
  }
  if (bus) {
    if (closed_handler) g_signal_handler_disconnect(bus, closed_handler);
    g_object_unref(bus);
  }
  if (app) g_object_unref(app);
  if (lock_fd >= 0) close(lock_fd);
}

profile_claim::profile_claim() : state_(std::make_unique<state>()) {}

profile_claim::~profile_claim() = default;

void profile_claim::state::on_activate(GApplication*, gpointer data) {
  try {
    auto* claim = static_cast<profile_claim::state*>(data);
    if (claim->activate) claim->activate();
  } catch (...) {
    // Nothing to show: the window stays as it is.
  }
}

void profile_claim::state::on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  std::fprintf(stderr, "movra: the session bus is gone; the program ends\n");
  std::fflush(stderr);
  try {
    auto* claim = static_cast<profile_claim::state*>(data);
    if (claim->lost) claim->lost();
  } catch (...) {
    // The program goes on without the bus.
  }
}

result<profile_claim::outcome> profile_claim::claim(const std::filesystem::path& profile,
                                                    std::function<void()> activate) {
  int& lock_fd = state_->lock_fd;
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return fail(errc::platform, "cannot create the profile folder " + profile.string());
  const std::string lock_path = (profile / lock_name).string();
  lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0)
    return fail(errc::platform, "cannot open " + lock_path + ": " + std::strerror(errno));

  const std::string id = application_id(profile);
  if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    state_->register_name(id, std::move(activate));
    return outcome::running_here;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const gint64 deadline = g_get_monotonic_time() + answer_bound_us;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      if (bus) g_object_unref(bus);
      state_->register_name(id, std::move(activate));
      return outcome::running_here;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int code = errno;
      if (bus) g_object_unref(bus);
      return fail(errc::platform, "cannot lock " + lock_path + ": " + std::strerror(code));
    }
    // The holder registers its name soon after taking the lock: keep asking while it starts.
    if (bus && ask_to_activate(bus, id)) {
      g_object_unref(bus);
      return outcome::handed_over;
    }
    if (!bus || g_get_monotonic_time() >= deadline) {
      std::fprintf(stderr,
                   "movra: another instance is running with the profile %s%s; this one ends "
                   "and leaves the profile to it\n",
                   profile.string().c_str(),
                   bus ? " but does not answer" : " (no session bus to reach it)");
      std::fflush(stderr);
      if (bus) g_object_unref(bus);
      return outcome::handed_over;
    }
    g_usleep(50 * 1000);
  }
}

void profile_claim::state::register_name(const std::string& id,
                                         std::function<void()> on_activate_asked) {
  activate = std::move(on_activate_asked);
  app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
  // The connection is made on GDBus's own thread while the window starts; the name is taken
  // once it is up. Without a session bus the lock alone keeps the profile to this process; a
  // later start then cannot reach this window but still leaves the profile alone.
  connecting = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, connecting, on_bus_ready, this);
}

void profile_claim::state::on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (cancelled) return;  // the claim is gone
  auto* claim = static_cast<profile_claim::state*>(data);
  if (bus) {
    // The application takes the same (shared) connection.
    g_application_register(claim->app, nullptr, nullptr);
    g_object_unref(bus);
  }
  claim->watch_bus();
}

void profile_claim::on_lost(std::function<void()> lost) {
  state_->lost = std::move(lost);
  state_->watch_bus();
}

void profile_claim::state::watch_bus() {
  if (!app || bus || !lost || !g_application_get_is_registered(app)) return;
  GDBusConnection* connection = g_application_get_dbus_connection(app);
  if (!connection) return;
  bus = G_DBUS_CONNECTION(g_object_ref(connection));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), this);
}

}  // namespace shell
