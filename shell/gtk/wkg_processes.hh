// The web engine's own processes (web, network, GPU) that this process started, for a shutdown
// that lets them end on their own: the network process writes what pages stored when the
// program's side of the engine is released, and a process exit that comes first cuts that short.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace shell::wkg {

// Running descendants of this process whose program is one of the engine's processes.
std::vector<pid_t> engine_processes();

// Runs the default main context until no engine process is left or `bound` has passed. Returns
// the engine processes still running at the end (empty when all ended in time).
std::vector<pid_t> wait_for_engine_processes(std::chrono::milliseconds bound);

// While one lives, processes that this thread starts begin with SIGTERM and SIGINT blocked. The
// engine's network process starts with the web context and holds the last batch of what pages
// stored in local storage; the default action of those signals would end it before that batch is
// written. Sent to every process of a session that ends or of a process group (Ctrl+C in a
// terminal), or raised by GLib in the process when its session bus goes away, they stay pending
// there: it writes and ends when the program releases it or ends, as on any polite end.
class child_signals_held {
 public:
  child_signals_held();
  child_signals_held(const child_signals_held&) = delete;
  child_signals_held& operator=(const child_signals_held&) = delete;
  ~child_signals_held();

 private:
  sigset_t previous_;
};

}  // namespace shell::wkg
