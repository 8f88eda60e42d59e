#include "shell/platform/thread.hh"

#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/platform/win32/text.hh"

// In kernel32 since Windows 10 1607, but not declared by the mingw-w64 headers.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE thread, PCWSTR description);
extern "C" __declspec(dllimport) HRESULT WINAPI
    GetThreadDescription(HANDLE thread, PWSTR* description);

namespace shell {
namespace {

struct start_data {
  const std::function<void()>* fn;
  std::wstring name;
};

#ifdef SHELL_THREAD_STACK_PROBE
// Test builds only: tells from inside the new thread how much stack the system reserved for it.
void report_stack_reservation() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  std::fprintf(stderr, "stack probe: thread '%s' has a stack reservation of %llu bytes\n",
               current_thread_name().c_str(), static_cast<unsigned long long>(high - low));
  std::fflush(stderr);
}
#endif

DWORD WINAPI trampoline(void* arg) noexcept {
  auto* data = static_cast<start_data*>(arg);
  // Naming is for debuggers and fatal-error reports; a thread without a name still does its work.
  SetThreadDescription(GetCurrentThread(), data->name.c_str());
#ifdef SHELL_THREAD_STACK_PROBE
  report_stack_reservation();
#endif
  // Called by the system, so nothing may propagate out of here: `fn` handles its own faults, and
  // anything that still escapes ends the process through std::terminate (noexcept).
  (*data->fn)();
  return 0;
}

}  // namespace

result<void> run_on_thread(std::size_t stack_reserve, std::string_view name,
                           const std::function<void()>& fn) {
  start_data data{&fn, win32::widen(name)};
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size would be committed up front.
  HANDLE thread = CreateThread(nullptr, stack_reserve, trampoline, &data,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(errc::platform, win32::system_error_text(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

std::string current_thread_name() {
  wchar_t* description = nullptr;
  std::string name;
  if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &description)) && description)
    name = win32::narrow(description);
  if (description) LocalFree(description);
  return name.empty() ? "main" : name;
}

}  // namespace shell
