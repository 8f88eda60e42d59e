// Starting the program at the user's sign-in, as the desktop records it.
//   Linux: the desktop entry $XDG_CONFIG_HOME/autostart/<id>.desktop (~/.config/autostart), which
//     runs the program with no argument; removed when turned off. A file the user removed reads as
//     off, and so does one that the desktop marks hidden or disabled.
//   Windows: the value <name> under HKCU\Software\Microsoft\Windows\CurrentVersion\Run holding the
//     quoted program path. A start turned off in Task Manager (the value's entry under
//     ...\Explorer\StartupApproved\Run) reads as off, with that as the reason.
#pragma once

#include <filesystem>
#include <string>

#include "shell/base/result.hh"

namespace shell::platform {

struct autostart_entry {
  std::string id;                 // "com.orvane.movra": the desktop entry's name and icon
  std::string name;               // "Movra": the Run value's name, the entry's Name
  std::filesystem::path program;  // the program to start
};

struct autostart_state {
  bool on = false;
  std::string reason;  // why it is off although the program set it on; empty otherwise
};

autostart_state read_autostart(const autostart_entry& entry);
result<void> write_autostart(const autostart_entry& entry, bool on);

// The running program's own path.
result<std::filesystem::path> own_program_path();

}  // namespace shell::platform
