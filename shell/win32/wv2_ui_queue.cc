#include "shell/win32/wv2_ui_queue.hh"

#include <windows.h>

#include <deque>
#include <mutex>
#include <utility>

#include "shell/platform/win32/text.hh"

namespace shell::wv2 {
namespace {

constexpr const wchar_t* queue_window_class = L"MovraShellUiQueue";
constexpr UINT run_jobs_message = WM_APP + 1;

// Jobs run in the order they were posted; the queue lives as long as the process, so that a job
// posted late in its life never finds it gone.
class job_queue {
 public:
  // Adds a job; true when the queue was idle (nothing waiting to be taken).
  bool push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    return std::exchange(signalled_, true) == false;
  }
  // Takes every waiting job (a message asks for them; `signalled` is cleared).
  std::deque<std::function<void()>> take_all() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
    return std::exchange(jobs_, {});
  }
  // A signal that could not go out: the next push tries again.
  void unsignal() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool signalled_ = false;
};

job_queue& ui_jobs() {
  static auto* queue = new job_queue;
  return *queue;
}

HWND queue_window = nullptr;  // set once, on the UI thread, before any job is posted
DWORD ui_thread_id = 0;

void run_jobs(std::deque<std::function<void()>> jobs) {
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
      // A job answers its call itself; one that throws leaves the answer to its reply's end.
    }
  }
}

LRESULT CALLBACK queue_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != run_jobs_message) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // Called from the message loop: nothing may escape into it.
  try {
    run_jobs(ui_jobs().take_all());
  } catch (...) {
    // Out of memory while taking the jobs: they stay queued for the next message.
  }
  return 0;
}

}  // namespace

result<void> start_ui_queue() {
  if (queue_window) return {};
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = queue_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = queue_window_class;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(errc::platform, "cannot register the bridge's window class: " +
                                    win32::system_error_text(GetLastError()));
  HWND hwnd = CreateWindowExW(0, queue_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd)
    return fail(errc::platform, "cannot create the bridge's message window: " +
                                    win32::system_error_text(GetLastError()));
  ui_thread_id = GetCurrentThreadId();
  queue_window = hwnd;
  return {};
}

bool on_ui_thread() {
  return ui_thread_id != 0 && GetCurrentThreadId() == ui_thread_id;
}

void run_on_ui(std::function<void()> job) {
  if (ui_jobs().push(std::move(job)) && !PostMessageW(queue_window, run_jobs_message, 0, 0))
    ui_jobs().unsignal();
}

}  // namespace shell::wv2
