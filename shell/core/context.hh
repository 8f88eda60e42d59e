// The application context: everything compiled in, assembled once at start-up and read-only
// afterwards, and where the platform keeps its folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/core/acl.hh"
#include "shell/core/assets.hh"
#include "shell/core/config.hh"
#include "shell/platform/folders.hh"

namespace shell {

struct context {
  app_config config;
  package_info package;
  asset_store assets;
  rgba_icon default_window_icon;
  acl_tables acl;
  // The platform's folders: the platform's own in the program, a table of the test's in tests.
  std::function<std::optional<std::filesystem::path>(known_folder)> folders = known_folder_path;
};

}  // namespace shell
