#include "shell/gtk/wkg_single_instance.hh"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace shell::wkg {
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

}  // namespace

profile_claim::~profile_claim() {
  if (connecting_) {
    g_cancellable_cancel(connecting_);
    g_object_unref(connecting_);
  }
  if (bus_) {
    if (closed_handler_) g_signal_handler_disconnect(bus_, closed_handler_);
    g_object_unref(bus_);
  }
  if (app_) g_object_unref(app_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::string profile_claim::application_id(const std::filesystem::path& profile) {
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

void profile_claim::on_activate(GApplication*, gpointer self) {
  try {
    auto* claim = static_cast<profile_claim*>(self);
    if (claim->activate_) claim->activate_();
  } catch (...) {
    // Nothing to show: the window stays as it is.
  }
}

void profile_claim::on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  try {
    auto* claim = static_cast<profile_claim*>(self);
    if (claim->closed_) claim->closed_();
  } catch (...) {
    // The program goes on without the bus.
  }
}

result<profile_claim::outcome> profile_claim::claim(const std::filesystem::path& profile,
                                                    std::function<void()> activate) {
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return fail(errc::platform, "cannot create the profile folder " + profile.string());
  const std::string lock_path = (profile / lock_name).string();
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0)
    return fail(errc::platform, "cannot open " + lock_path + ": " + std::strerror(errno));

  const std::string id = application_id(profile);
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    register_name(id, std::move(activate));
    return outcome::running_here;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const gint64 deadline = g_get_monotonic_time() + answer_bound_us;
  for (;;) {
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      if (bus) g_object_unref(bus);
      register_name(id, std::move(activate));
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

void profile_claim::register_name(const std::string& id, std::function<void()> activate) {
  activate_ = std::move(activate);
  app_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  // The connection is made on GDBus's own thread while the window starts; the name is taken
  // once it is up. Without a session bus the lock alone keeps the profile to this process; a
  // later start then cannot reach this window but still leaves the profile alone.
  connecting_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, connecting_, on_bus_ready, this);
}

void profile_claim::on_bus_ready(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (cancelled) return;  // the claim is gone
  auto* claim = static_cast<profile_claim*>(self);
  if (bus) {
    // The application takes the same (shared) connection.
    g_application_register(claim->app_, nullptr, nullptr);
    g_object_unref(bus);
  }
  claim->watch_bus();
}

void profile_claim::on_bus_closed(std::function<void()> closed) {
  closed_ = std::move(closed);
  watch_bus();
}

void profile_claim::watch_bus() {
  if (!app_ || bus_ || !closed_ || !g_application_get_is_registered(app_)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  closed_handler_ = g_signal_connect(bus_, "closed", G_CALLBACK(on_closed), this);
}

}  // namespace shell::wkg
