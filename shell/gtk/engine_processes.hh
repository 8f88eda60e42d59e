// The web engine's own processes (web, network, GPU) that this process started, for a shutdown
// that lets them end on their own: the network process writes what pages stored when the
// program's side of the engine is released, and a process exit that comes first cuts that short.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace shell::wkg {

// Running descendants of this process whose program is one of the engine's processes.
std::vector<pid_t> engine_processes();

// Runs the default main context until no engine process is left or `bound` has passed. Returns
// the engine processes still running at the end (empty when all ended in time).
std::vector<pid_t> wait_for_engine_processes(std::chrono::milliseconds bound);

// While one lives, processes started by this one are given no session bus. The engine's network
// process is started with the web context, and keeps only storage of pages' writes to commit
// in a batch: on the shared session-bus connection GLib gives it, the bus ending sends it SIGTERM
// at once, before its last batch is written. Without a bus it outlives the bus and ends when the
// program releases it, as on any polite end. This process's own connection, made before, stays.
class without_session_bus {
 public:
  without_session_bus();
  without_session_bus(const without_session_bus&) = delete;
  without_session_bus& operator=(const without_session_bus&) = delete;
  ~without_session_bus();

 private:
  std::optional<std::string> address_;
};

}  // namespace shell::wkg
