// The page bridge's work away from the UI thread: one worker thread that parses large messages
// and writes out large replies, and the way back to the UI thread, where the WebView2 objects
// belong.
#pragma once

#include <cstddef>
#include <functional>

#include "shell/core/result.hh"

namespace shell::wv2 {

// Bodies and replies of this size in UTF-8 bytes and more are read and written on the worker, so
// that one call never holds the UI thread for long.
inline constexpr std::size_t large_message_bytes = 256 * 1024;

// Makes the calling thread the UI thread: the thread whose message loop runs the jobs of
// run_on_ui (through a message-only window of its own). Called on that thread before any job is
// posted; later calls from it do nothing.
result<void> start_ui_queue();

// Whether the calling thread is the UI thread.
bool on_ui_thread();

// Runs `job` on the worker thread after every job posted before it, one at a time. The thread
// starts with the first job and lives as long as the process; when it cannot be started, this
// throws and `job` is not taken. A job that throws is left at that.
void run_on_worker(std::function<void()> job);

// Runs `job` on the UI thread from its message loop (modal loops included), after every job
// posted before it. Callable from any thread. A job that throws is left at that.
void run_on_ui(std::function<void()> job);

}  // namespace shell::wv2
