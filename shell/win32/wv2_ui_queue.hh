// The way back to the UI thread, where the WebView2 objects belong, for the page bridge's work
// on its worker thread (shell/core/bridge/worker.hh).
#pragma once

#include <functional>

#include "shell/core/result.hh"

namespace shell::wv2 {

// Makes the calling thread the UI thread: the thread whose message loop runs the jobs of
// run_on_ui (through a message-only window of its own). Called on that thread before any job is
// posted; later calls from it do nothing.
result<void> start_ui_queue();

// Whether the calling thread is the UI thread.
bool on_ui_thread();

// Runs `job` on the UI thread from its message loop (modal loops included), after every job
// posted before it. Callable from any thread. A job that throws is left at that.
void run_on_ui(std::function<void()> job);

}  // namespace shell::wv2
