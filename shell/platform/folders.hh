// The platform's folders that the shell names: where the web profile and its caches go, and the
// user's folders that the path services give pages. XDG's folders through GLib on Linux, the
// known folders of the Windows shell on Windows.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

enum class known_folder {
  local_data,  // per-user data that stays on this machine (web profiles)
  data,        // per-user data (roaming where the platform has that)
  cache,
  config,
  home,
  temp,
  runtime,
  desktop,
  document,
  download,
  audio,
  picture,
  video,
  public_share,
  templates,
  executable,  // the folder of the running executable
};

// The folder, or nothing where the platform has none (Windows: `runtime`; a user folder the
// user has not set up).
std::optional<std::filesystem::path> known_folder_path(known_folder folder);

}  // namespace shell
