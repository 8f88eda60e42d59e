/*
 * Looks through a folder for an entry named renderD-something that the process can both read and
 * write; a folder that cannot be opened counts as having none.
 */
#include "shell/platform/render_node.hh"

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace shell::platform {

bool has_render_node(const char* dri_folder) {
  DIR* dir = opendir(dri_folder);
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    // Only the prefix counts: renderD128 passes, card0 does not.
    if (std::string_view(entry->d_name).rfind("renderD", 0) != 0) continue;
    const std::string path = std::string(dri_folder) + "/" + entry->d_name;
    if (access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace shell::platform
