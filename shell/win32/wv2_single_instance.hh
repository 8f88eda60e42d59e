// One running program per profile folder. The first program to start on a profile owns a named
// mutex derived from the profile's path and keeps a message-only window that answers requests to
// show itself. A later start on the same profile finds that window, allows its process to take
// the foreground (AllowSetForegroundWindow), asks it to bring its windows to the front, and ends.
//
// The mutex is "Local\MovraShell.Profile.<h>" in the session's namespace, where <h> is the
// profile's hash: eight lower-case hexadecimal digits of the 32-bit FNV-1a hash (offset basis
// 0x811c9dc5, prime 0x01000193) over the UTF-16 code units of the normalised path, which is the
// full path (GetFullPathNameW) without trailing backslashes, upper-cased with CharUpperBuffW. The
// message-only window has the class "MovraShellInstance" and the mutex's name without "Local\" as
// its title. The installer derives the same name to tell whether the program runs
// (packaging/windows/movra.nsi).
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/core/result.hh"

namespace shell::wv2 {

// "MovraShell.Profile.<h>" for a profile folder (see above).
std::wstring profile_instance_name(const std::filesystem::path& profile);
// The mutex: "Local\" followed by profile_instance_name.
std::wstring profile_mutex_name(const std::filesystem::path& profile);

class profile_claim {
 public:
  enum class outcome {
    running_here,  // this process holds the profile
    handed_over,   // the program holding it was asked to show its windows
  };

  profile_claim() = default;
  profile_claim(const profile_claim&) = delete;
  profile_claim& operator=(const profile_claim&) = delete;
  // Releases the mutex and destroys the message window; on the thread that claimed.
  ~profile_claim();

  // Claims `profile` for this process, on the thread that runs the message loop (the mutex
  // belongs to it). `activate` runs on that thread whenever a later start asks this one to show
  // itself. While the holder is still starting, the request is repeated for a few seconds; when
  // it never answers the result is handed_over and a line on standard error says so. Fails only
  // when the mutex cannot be made or waited for, or the message window cannot be made.
  result<outcome> claim(const std::filesystem::path& profile, std::function<void()> activate);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  result<void> make_window(const std::wstring& title);

  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  HWND window_ = nullptr;
  std::function<void()> activate_;
};

}  // namespace shell::wv2
