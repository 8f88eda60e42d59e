#include "shell/win32/wv2_ui_queue.hh"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/platform/win32/text.hh"

namespace shell::wv2 {
namespace {

constexpr const wchar_t* queue_window_class = L"MovraShellUiQueue";
constexpr UINT run_jobs_message = WM_APP + 1;
constexpr UINT_PTR timer_id = 1;

// Jobs posted from any thread, run in the order they were posted.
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

// The queue of the process's UI thread. It lives as long as the process, so that a job posted
// late in its life never finds it gone.
struct queue_state {
  HWND window = nullptr;  // set once, on the UI thread, before any job is posted
  DWORD thread = 0;
  std::shared_ptr<ui_queue> instance;
  job_queue jobs;
  // Timed jobs by the tick count they are due at; the UI thread's alone.
  std::multimap<ULONGLONG, std::function<void()>> timed;
  bool timer_armed = false;
};

queue_state& state() {
  static auto* s = new queue_state;
  return *s;
}

void run_jobs(auto& jobs) {
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
      // A job answers its call itself; one that throws is left at that.
    }
  }
}

// Arms the window's timer for the timed job due first, or stops it when there is none. A timer
// that could not be armed is armed again with the next posted jobs.
void arm_timer() {
  queue_state& s = state();
  if (s.timed.empty()) {
    KillTimer(s.window, timer_id);
    s.timer_armed = false;
    return;
  }
  const ULONGLONG now = GetTickCount64(), due = s.timed.begin()->first;
  const ULONGLONG wait =
      std::clamp<ULONGLONG>(due > now ? due - now : 0, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  s.timer_armed = SetTimer(s.window, timer_id, static_cast<UINT>(wait), nullptr) != 0;
}

// The timer went off: the jobs due by now run, in the order they are due. Until it is armed
// again, the timer keeps going off, so jobs not taken out yet (out of memory) run later.
void run_due_jobs() {
  queue_state& s = state();
  std::vector<std::function<void()>> due;
  const ULONGLONG now = GetTickCount64();
  while (!s.timed.empty() && s.timed.begin()->first <= now) {
    due.push_back(std::move(s.timed.begin()->second));
    s.timed.erase(s.timed.begin());
  }
  arm_timer();
  run_jobs(due);
}

LRESULT CALLBACK queue_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Called from the message loop: nothing may escape into it.
  try {
    if (msg == run_jobs_message) {
      auto jobs = state().jobs.take_all();
      if (!state().timed.empty() && !state().timer_armed) arm_timer();
      run_jobs(jobs);
      return 0;
    }
    if (msg == WM_TIMER && wparam == timer_id) {
      run_due_jobs();
      return 0;
    }
  } catch (...) {
    // Out of memory while taking the jobs: they stay queued for the next message.
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

result<std::shared_ptr<ui_queue>> ui_queue::start() {
  queue_state& s = state();
  if (s.window) {
    if (s.thread != GetCurrentThreadId())
      return fail(errc::platform, "the UI thread's queue belongs to another thread");
    return s.instance;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = queue_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = queue_window_class;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(errc::platform, "cannot register the UI queue's window class: " +
                                    win32::system_error_text(GetLastError()));
  HWND hwnd = CreateWindowExW(0, queue_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd)
    return fail(errc::platform, "cannot create the UI queue's message window: " +
                                    win32::system_error_text(GetLastError()));
  s.instance = std::shared_ptr<ui_queue>(new ui_queue);
  s.thread = GetCurrentThreadId();
  s.window = hwnd;
  return s.instance;
}

bool ui_queue::current() const {
  return GetCurrentThreadId() == state().thread;
}

void ui_queue::post(std::function<void()> job) {
  queue_state& s = state();
  if (s.jobs.push(std::move(job)) && !PostMessageW(s.window, run_jobs_message, 0, 0))
    s.jobs.unsignal();
}

void ui_queue::after(std::chrono::seconds delay, std::function<void()> job) {
  // Far enough ahead for anything; the timer is armed again and again on the way there.
  constexpr std::chrono::seconds longest{std::chrono::hours(24 * 365 * 100)};
  const auto wait = std::clamp(delay, std::chrono::seconds::zero(), longest);
  state().timed.emplace(GetTickCount64() + static_cast<ULONGLONG>(wait.count()) * 1000,
                        std::move(job));
  arm_timer();
}

}  // namespace shell::wv2
