// The page bridge's one thread of work away from the event loop: parsing large messages and
// writing out large replies, for every back end.
#pragma once

#include <functional>

namespace shell {

// Runs `job` on the bridge's worker thread, after every job posted before it, one at a time. The
// thread starts with the first job and lives as long as the process; when it cannot be started,
// this throws and `job` is not taken. A job that throws is left at that: each job answers its
// call itself.
void run_on_worker(std::function<void()> job);

}  // namespace shell
