/*
 * Reads, sets and removes the current user's Run registry value that starts the program at
 * sign-in, and finds the running executable's path. Two keys decide the state: the Run value must
 * exist, and the StartupApproved entry can still veto it. Writing changes only the Run value and
 * leaves the StartupApproved entry as it is.
 */
#include "shell/platform/autostart.hh"

#include <windows.h>

#include <string>
#include <vector>

#include "shell/platform/win32/text.hh"

namespace shell::platform {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string system_message(LSTATUS status) {
  return win32::system_error_text(static_cast<DWORD>(status));
}

}  // namespace

autostart_state read_autostart(const autostart_entry& entry) {
  autostart_state state;
  const std::wstring name = win32::widen(entry.name);
  DWORD size = 0;
  // Only the size is asked for, so this tests that the value exists; its command is not compared
  // with entry.program.
  if (RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return state;
  // Task Manager's switch: the entry's first byte is even while the start is allowed.
  std::vector<BYTE> approved(64);
  DWORD approved_size = static_cast<DWORD>(approved.size());
  // A missing or unreadable entry counts as allowed; a first byte of 3 is odd and means off, 2
  // means on.
  if (RegGetValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                   approved.data(), &approved_size) == ERROR_SUCCESS &&
      approved_size > 0 && (approved[0] & 1) != 0) {
    state.reason = "the start at sign-in was turned off in Task Manager";
    return state;
  }
  state.on = true;
  return state;
}

result<void> write_autostart(const autostart_entry& entry, bool on) {
  const std::wstring name = win32::widen(entry.name);
  if (!on) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str());
    // A value that is already gone is a success, so turning the start off twice does no harm.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return fail(errc::platform, "cannot remove the start at sign-in: " + system_message(status));
    return {};
  }
  // An empty path would be a Run value that starts nothing.
  if (entry.program.empty())
    return fail(errc::platform, "cannot set the start at sign-in: the program's path is not known");
  // The quotes keep a path with spaces together as one program name.
  const std::wstring command = L"\"" + entry.program.wstring() + L"\"";
  // The registry wants the size in bytes with the terminating NUL: 10 characters make 22 bytes.
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str(), REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    return fail(errc::platform, "cannot set the start at sign-in: " + system_message(status));
  return {};
}

result<std::filesystem::path> own_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail(errc::platform, "the program's own path cannot be read");
    // A truncated path returns the full buffer size, so only a smaller n is a complete path.
    // Otherwise the buffer doubles: 260, 520, 1040.
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace shell::platform
