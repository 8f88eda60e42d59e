// The folders of the XDG base directory and user directory specifications, as GLib reads them.
#include "shell/platform/folders.hh"

#include <glib.h>

namespace shell {
namespace {

std::optional<std::filesystem::path> special(GUserDirectory d) {
  const char* p = g_get_user_special_dir(d);
  if (!p) return std::nullopt;
  return std::filesystem::path(p);
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(known_folder folder) {
  using std::filesystem::path;
  switch (folder) {
    case known_folder::local_data:
    case known_folder::data:
      return path(g_get_user_data_dir());
    case known_folder::cache:
      return path(g_get_user_cache_dir());
    case known_folder::config:
      return path(g_get_user_config_dir());
    case known_folder::home:
      return path(g_get_home_dir());
    case known_folder::temp:
      return path(g_get_tmp_dir());
    case known_folder::runtime:
      return path(g_get_user_runtime_dir());
    case known_folder::desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case known_folder::document:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case known_folder::download:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case known_folder::audio:
      return special(G_USER_DIRECTORY_MUSIC);
    case known_folder::picture:
      return special(G_USER_DIRECTORY_PICTURES);
    case known_folder::video:
      return special(G_USER_DIRECTORY_VIDEOS);
    case known_folder::public_share:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case known_folder::templates:
      return special(G_USER_DIRECTORY_TEMPLATES);
    case known_folder::executable: {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return std::nullopt;
      return exe.parent_path();
    }
  }
  return std::nullopt;
}

}  // namespace shell
