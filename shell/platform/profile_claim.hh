// One running program per profile folder. The first program to start on a profile holds it; a
// later start on the same profile asks the running one to bring its windows to the front, and
// then ends.
//
// Linux (posix/profile_claim.cc): the holder keeps a lock in the folder (flock, released by the
// kernel however the process ends) and owns a GApplication name on the session bus derived from
// the profile's path, taken as soon as its connection to the bus is up (made beside the window's
// start, not before it); a later start asks through GApplication's own D-Bus interface.
// Windows (win32/profile_claim.cc): the holder owns a named mutex and keeps a message-only window
// that answers requests to show itself (win32/profile_claim.hh names both).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "shell/base/result.hh"

namespace shell {

class profile_claim {
 public:
  enum class outcome {
    running_here,  // this process holds the profile
    handed_over,   // the program holding it was asked to show its windows
  };

  profile_claim();
  profile_claim(const profile_claim&) = delete;
  profile_claim& operator=(const profile_claim&) = delete;
  // Releases the profile; on the thread that claimed it.
  ~profile_claim();

  // Claims `profile` for this process, on the thread that runs the event loop. `activate` runs on
  // that thread whenever a later start asks this one to show itself. While the holder is still
  // starting, the request is repeated for a few seconds; when it never answers the result is
  // handed_over and a line on standard error says so. Fails only when the profile cannot be
  // claimed at all (the folder cannot be made or locked, the mutex or its window not made).
  result<outcome> claim(const std::filesystem::path& profile, std::function<void()> activate);

  // Runs `lost` on the event loop when what this process holds the profile through goes away
  // beneath it: on Linux the session bus its name is registered on (GLib's own reaction would be
  // a SIGTERM raised in the process), from when the name is taken; nothing when there is no bus.
  // A line on standard error says so first. Never on Windows.
  void on_lost(std::function<void()> lost);

  struct state;

 private:
  std::unique_ptr<state> state_;
};

}  // namespace shell
