// The names through which a program holds its profile on Windows (profile_claim.hh).
//
// The mutex is "Local\MovraShell.Profile.<h>" in the session's namespace, where <h> is the
// profile's hash: eight lower-case hexadecimal digits of the 32-bit FNV-1a hash (offset basis
// 0x811c9dc5, prime 0x01000193) over the UTF-16 code units of the normalised path, which is the
// full path (GetFullPathNameW) without trailing backslashes, upper-cased with CharUpperBuffW. The
// holder's message-only window has the class "MovraShellInstance" and the mutex's name without
// "Local\" as its title. A later start finds that window, allows its process to take the
// foreground (AllowSetForegroundWindow) and asks it to bring its windows to the front. The
// installer derives the same name to tell whether the program runs (packaging/windows/movra.nsi).
#pragma once

#include <filesystem>
#include <string>

namespace shell::win32 {

// "MovraShell.Profile.<h>" for a profile folder (see above).
std::wstring profile_instance_name(const std::filesystem::path& profile);
// The mutex: "Local\" followed by profile_instance_name.
std::wstring profile_mutex_name(const std::filesystem::path& profile);

}  // namespace shell::win32
