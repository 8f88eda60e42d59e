#include "shell/core/disk_space.hh"

#include <cstdio>

#include "shell/platform/files.hh"

namespace shell {

namespace fs = std::filesystem;

file_system_query platform_file_system() {
  return {
      [](const fs::path& p, std::error_code& ec) { return files::absolute(p, ec); },
      [](const fs::path& p, std::error_code& ec) { return files::exists(p, ec); },
      [](const fs::path& p, std::error_code& ec) { return files::available_space(p, ec); },
  };
}

namespace {

// The folder itself, or the nearest parent that exists; empty when none can be found.
fs::path existing_folder(const fs::path& profile, const file_system_query& query) {
  fs::path p = profile;
  for (;;) {
    std::error_code ec;
    if (query.exists(p, ec)) return p;
    if (ec || !p.has_relative_path()) return {};
    p = p.parent_path();
    if (p.empty()) return {};
  }
}

}  // namespace

result<void> check_profile_space(const fs::path& given, std::uintmax_t needed,
                                 const file_system_query& query) {
  std::error_code resolving;
  const fs::path profile = given.is_absolute() ? given : query.absolute(given, resolving);
  if (resolving) return {};
  const fs::path folder = existing_folder(profile, query);
  if (folder.empty()) return {};
  std::error_code ec;
  const std::uintmax_t available = query.available_space(folder, ec);
  if (ec || available >= needed) return {};
  return fail(errc::platform,
              "not enough free disk space for the web profile " + profile.string() + ": " +
                  describe_size(available) + " free, " + describe_size(needed) +
                  " needed; the stored data is left as it is. Free some space and start again");
}

std::string describe_size(std::uintmax_t bytes) {
  constexpr std::uintmax_t mib = std::uintmax_t{1} << 20;
  constexpr std::uintmax_t gib = std::uintmax_t{1} << 30;
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[32];
  const bool large = bytes >= gib;
  const double value = static_cast<double>(bytes) / static_cast<double>(large ? gib : mib);
  std::snprintf(text, sizeof text, "%.1f %s", value, large ? "GiB" : "MiB");
  return text;
}

}  // namespace shell
