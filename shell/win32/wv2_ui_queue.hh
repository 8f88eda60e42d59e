// The UI thread, where the WebView2 objects and the core live, as the page bridge reaches it
// (bridge::ui_thread): jobs and timers run from this thread's message loop (modal loops
// included), through a message-only window of the queue's own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/base/result.hh"
#include "shell/core/bridge/threads.hh"

namespace shell::wv2 {

class ui_queue final : public bridge::ui_thread {
 public:
  // Makes the calling thread the process's UI thread and gives its queue; a later call from the
  // same thread gives the same queue, one from another thread an error, as does a message window
  // that cannot be made.
  static result<std::shared_ptr<ui_queue>> start();

  bool current() const override;
  // Runs `job` after every job posted before it; from any thread. The job waits in the queue
  // until the message that asks for the queued jobs has gone out (a message that could not be
  // posted is posted again with the next job).
  void post(std::function<void()> job) override;
  // Runs `job` once, `delay` from now, on the message window's one timer (armed for the job that
  // is due first). Called on the UI thread.
  void after(std::chrono::seconds delay, std::function<void()> job) override;

 private:
  ui_queue() = default;
};

}  // namespace shell::wv2
