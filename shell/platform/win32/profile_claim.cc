#include <windows.h>
// windows.h first
#include <cstdint>
#include <cstdio>
#include <utility>

#include "shell/platform/profile_claim.hh"
#include "shell/platform/win32/profile_claim.hh"
#include "shell/platform/win32/text.hh"

namespace shell {

struct profile_claim::state {
  HANDLE mutex = nullptr;
  bool owned = false;
  HWND window = nullptr;
  std::function<void()> activate;

  ~state();
  result<void> make_window(const std::wstring& title);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
};

namespace {

using win32::narrow;
using win32::system_error_text;

constexpr const wchar_t* instance_window_class = L"MovraShellInstance";
constexpr const wchar_t* instance_prefix = L"MovraShell.Profile.";
constexpr const wchar_t* show_message_name = L"MovraShell.ShowWindows";
// What the holder answers to a request to show itself, so that a later start knows it was heard.
constexpr LRESULT show_answer = 0x4d56;
// How long a later start keeps asking while the holder of the profile is still starting up, and
// how long one request may take.
constexpr ULONGLONG answer_bound_ms = 10'000;
constexpr UINT request_timeout_ms = 2'000;

UINT show_message() {
  static const UINT message = RegisterWindowMessageW(show_message_name);
  return message;
}

// The full path without trailing backslashes (a root keeps its own), upper-cased.
std::wstring normalised(const std::filesystem::path& profile) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetFullPathNameW(profile.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) {
      full = profile.native();
      break;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  while (full.size() > 1 && full.back() == L'\\' && full[full.size() - 2] != L':') full.pop_back();
  if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

// Asks the holder's message window to show its windows; true when it answered that it did.
bool ask_to_show(const std::wstring& title) {
  HWND target = FindWindowExW(HWND_MESSAGE, nullptr, instance_window_class, title.c_str());
  if (!target) return false;
  // The holder brings its own window forward; the foreground is this process's to give.
  DWORD holder = 0;
  GetWindowThreadProcessId(target, &holder);
  if (holder != 0) AllowSetForegroundWindow(holder);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(target, show_message(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                           request_timeout_ms, &answer))
    return false;
  return static_cast<LRESULT>(answer) == show_answer;
}

}  // namespace

namespace win32 {

std::wstring profile_instance_name(const std::filesystem::path& profile) {
  std::uint32_t hash = 0x811c9dc5u;  // FNV-1a, 32 bits, over UTF-16 code units
  for (wchar_t unit : normalised(profile))
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x01000193u;
  wchar_t digits[9];
  std::swprintf(digits, 9, L"%08x", static_cast<unsigned>(hash));
  return std::wstring(instance_prefix) + digits;
}

std::wstring profile_mutex_name(const std::filesystem::path& profile) {
  return L"Local\\" + profile_instance_name(profile);
}

}  // namespace win32

profile_claim::state::~state() {
  if (window) DestroyWindow(window);
  if (mutex) {
    if (owned) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

profile_claim::profile_claim() : state_(std::make_unique<state>()) {}

profile_claim::~profile_claim() = default;

void profile_claim::on_lost(std::function<void()>) {
  // A mutex is held until the process releases it: nothing takes the profile away.
}

LRESULT CALLBACK profile_claim::state::window_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                                   LPARAM lparam) {
  if (msg == show_message() && msg != 0) {
    auto* self = reinterpret_cast<state*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Called from the message loop: nothing may escape into it.
    try {
      if (self && self->activate) self->activate();
    } catch (...) {
      // Nothing to show: the windows stay as they are.
    }
    return show_answer;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

result<void> profile_claim::state::make_window(const std::wstring& title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = instance_window_class;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(errc::platform,
                "cannot register the instance window class: " + system_error_text(GetLastError()));
  window = CreateWindowExW(0, instance_window_class, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window)
    return fail(errc::platform,
                "cannot create the instance window: " + system_error_text(GetLastError()));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

result<profile_claim::outcome> profile_claim::claim(const std::filesystem::path& profile,
                                                    std::function<void()> activate) {
  const std::wstring title = win32::profile_instance_name(profile);
  HANDLE& mutex = state_->mutex;
  const std::wstring name = L"Local\\" + title;
  // Opens the mutex when another process made it; owning it is what holds the profile, so a
  // holder that ended without releasing it (WAIT_ABANDONED) leaves the profile free.
  mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex)
    return fail(errc::platform, "cannot create the mutex " + narrow(name) + ": " +
                                    system_error_text(GetLastError()));
  const ULONGLONG deadline = GetTickCount64() + answer_bound_ms;
  for (;;) {
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      state_->owned = true;
      state_->activate = std::move(activate);
      if (auto made = state_->make_window(title); !made)
        return unexpected<error>(std::move(made).error());
      return outcome::running_here;
    }
    if (waited != WAIT_TIMEOUT)
      return fail(errc::platform, "cannot wait for the mutex " + narrow(name) + ": " +
                                      system_error_text(GetLastError()));
    // The holder makes its window right after taking the mutex: keep asking while it starts.
    if (ask_to_show(title)) return outcome::handed_over;
    if (GetTickCount64() >= deadline) {
      std::fprintf(stderr,
                   "movra: another instance is running with the profile %s but does not answer; "
                   "this one ends and leaves the profile to it\n",
                   narrow(profile.native()).c_str());
      std::fflush(stderr);
      return outcome::handed_over;
    }
    Sleep(50);
  }
}

}  // namespace shell
