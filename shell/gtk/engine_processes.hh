// The web engine's own processes (web, network, GPU) that this process started, for a shutdown
// that lets them end on their own: the network process writes what pages stored when the
// program's side of the engine is released, and a process exit that comes first cuts that short.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace shell::wkg {

// Running descendants of this process whose program is one of the engine's processes.
std::vector<pid_t> engine_processes();

// Runs the default main context until no engine process is left or `bound` has passed. Returns
// the engine processes still running at the end (empty when all ended in time).
std::vector<pid_t> wait_for_engine_processes(std::chrono::milliseconds bound);

}  // namespace shell::wkg
