// The free-space check made before the web engine opens a profile folder. On a file system with
// too little room the engine opens its databases and then, failing to write them, drops what
// they held; the check keeps the engine away from such a profile instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "shell/base/result.hh"

namespace shell {

// The room the web engine needs on the profile's file system to open its databases and write
// them for a while (found by experiment with WebKitGTK 2.50; WebView2's needs are of the same
// order).
inline constexpr std::uintmax_t profile_space_needed = std::uintmax_t{64} << 20;

// The file-system queries the check makes: the platform's in the program, a fake in tests.
struct file_system_query {
  // `p` made absolute against the current folder.
  std::function<std::filesystem::path(const std::filesystem::path&, std::error_code&)> absolute;
  std::function<bool(const std::filesystem::path&, std::error_code&)> exists;
  std::function<std::uintmax_t(const std::filesystem::path&, std::error_code&)> available_space;
};

file_system_query platform_file_system();

// Fails when the file system that holds (or will hold) `profile` has less than `needed` bytes
// free for this user; the text names the folder, the free space and the space needed. The folder
// need not exist yet: its nearest existing parent stands for it. A relative `profile` is judged by
// the folder it resolves to from the current folder. When the free space cannot be
// told, the check passes and the engine meets the file system as it is.
result<void> check_profile_space(const std::filesystem::path& profile, std::uintmax_t needed,
                                 const file_system_query& fs);

// A byte count for people: "812 bytes", "3.4 MiB", "12.0 GiB".
std::string describe_size(std::uintmax_t bytes);

}  // namespace shell
