// One running program per profile folder. The first program to start on a profile holds a lock
// in it (flock, released by the kernel however the process ends) and owns a GApplication name on
// the session bus derived from the profile's path, taken as soon as its connection to the bus
// is up (made beside the window's start, not before it); a later start on the same profile asks the
// running one, through GApplication's own D-Bus interface, to bring its window to the front,
// and then ends.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/core/result.hh"

namespace shell::wkg {

class profile_claim {
 public:
  enum class outcome {
    running_here,  // this process holds the profile
    handed_over,   // the program holding it was asked to show its window
  };

  profile_claim() = default;
  profile_claim(const profile_claim&) = delete;
  profile_claim& operator=(const profile_claim&) = delete;
  ~profile_claim();

  // Claims `profile` for this process. `activate` runs (on the main loop) whenever a later start
  // asks this one to show itself. Fails only when the folder cannot be made or locked at all;
  // when the holder of the profile never answers within a few seconds, the result is
  // handed_over and a line on standard error says so.
  result<outcome> claim(const std::filesystem::path& profile, std::function<void()> activate);

  // Runs `closed` on the main loop when the session bus this program is registered on goes away
  // (GLib's own reaction would be a SIGTERM raised in the process), from when the name is taken.
  // Nothing when there is no bus.
  void on_bus_closed(std::function<void()> closed);

  // The GApplication identifier for a profile folder: its folder name (when that is a valid
  // application identifier) plus a hash of its absolute path.
  static std::string application_id(const std::filesystem::path& profile);

 private:
  // Takes the name `id` once the session bus is connected.
  void register_name(const std::string& id, std::function<void()> activate);
  static void on_bus_ready(GObject* source, GAsyncResult* result, gpointer self);
  void watch_bus();
  static void on_activate(GApplication* app, gpointer self);
  static void on_closed(GDBusConnection* bus, gboolean remote, GError* error, gpointer self);

  int lock_fd_ = -1;
  GApplication* app_ = nullptr;
  GCancellable* connecting_ = nullptr;  // the connection to the bus, until it is up
  std::function<void()> activate_;
  GDBusConnection* bus_ = nullptr;
  gulong closed_handler_ = 0;
  std::function<void()> closed_;
};

}  // namespace shell::wkg
