// The two threads a page call passes through: the event loop's, where the engine's objects and the
// core live, and the bridge's worker, which reads and writes large messages away from it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace shell::bridge {

// The event loop's thread, reachable from any thread. A back end makes one; each job that holds
// it keeps it alive, so a job that ends after its engine has gone still has somewhere to post.
class ui_thread {
 public:
  virtual ~ui_thread() = default;
  // True when called on the event loop's thread.
  virtual bool current() const = 0;
  // Runs `job` on the event loop's thread, after the jobs posted before it. Callable from any
  // thread. A job that throws is left at that: each job answers its call itself.
  virtual void post(std::function<void()> job) = 0;
  // Runs `job` once on the event loop's thread, `delay` from now. Called on that thread.
  virtual void after(std::chrono::seconds delay, std::function<void()> job) = 0;
};

// A thread that runs jobs one at a time, in the order they were posted.
class worker {
 public:
  virtual ~worker() = default;
  // Takes `job`; false, with `job` not taken, when there is no thread to run it (it cannot be
  // started). Never throws.
  virtual bool post(std::function<void()>& job) noexcept = 0;
};

// The bridge's one worker thread for the whole process. Its thread starts with the first job and
// lives as long as the process.
std::shared_ptr<worker> process_worker();

}  // namespace shell::bridge
