#include "shell/platform/autostart.hh"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace shell::platform {
namespace {

struct gfree {
  void operator()(void* p) const { g_free(p); }
};

std::filesystem::path entry_file(const autostart_entry& entry) {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (entry.id + ".desktop");
}

// An Exec argument quoted as freedesktop.org's desktop entry format asks: in double quotes,
// with `"`, '`', '$' and '\' escaped by a backslash; '%' doubled as a field code would be.
// Written in a desktop file, whose own string escapes then double every backslash.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

autostart_state read_autostart(const autostart_entry& entry) {
  autostart_state state;
  const std::filesystem::path file = entry_file(entry);
  GKeyFile* keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keys);
    return state;  // none, or one that cannot be read: the desktop starts nothing from it
  }
  const auto flag = [&](const char* key, bool fallback) {
    GError* error = nullptr;
    const bool value = g_key_file_get_boolean(keys, "Desktop Entry", key, &error);
    if (!error) return value;
    g_error_free(error);
    return fallback;
  };
  if (flag("Hidden", false))
    state.reason = "the start at sign-in was removed in the desktop's settings";
  else if (!flag("X-GNOME-Autostart-enabled", true))
    state.reason = "the start at sign-in was turned off in the desktop's settings";
  else
    state.on = true;
  g_key_file_free(keys);
  return state;
}

result<void> write_autostart(const autostart_entry& entry, bool on) {
  const std::filesystem::path file = entry_file(entry);
  if (!on) {
    if (g_unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail(errc::platform, "cannot remove " + file.string() + ": " + std::strerror(errno));
    return {};
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + entry.name +
                           "\nExec=" + exec_argument(entry.program.string()) +
                           "\nIcon=" + entry.id +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0)
    return fail(errc::platform,
                "cannot make " + file.parent_path().string() + ": " + std::strerror(errno));
  GError* error = nullptr;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    std::string message = "cannot write " + file.string() + ": " + error->message;
    g_error_free(error);
    return fail(errc::platform, std::move(message));
  }
  return {};
}

result<std::filesystem::path> own_program_path() {
  std::unique_ptr<char, gfree> target(g_file_read_link("/proc/self/exe", nullptr));
  if (!target) return fail(errc::platform, "the program's own path cannot be read");
  return std::filesystem::path(target.get());
}

}  // namespace shell::platform
