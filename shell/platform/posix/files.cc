#include "shell/platform/files.hh"

#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>

namespace shell::files {

namespace fs = std::filesystem;

std::uintmax_t file_size(const fs::path& p, std::error_code& ec) {
  return fs::file_size(p, ec);
}

bool read_file(const fs::path& p, std::span<std::uint8_t> into) {
  std::ifstream in(p, std::ios::binary);
  return in &&
         in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
}

bool exists(const fs::path& p, std::error_code& ec) {
  return fs::exists(p, ec);
}

fs::path absolute(const fs::path& p, std::error_code& ec) {
  return fs::absolute(p, ec);
}

fs::path current_path(std::error_code& ec) {
  return fs::current_path(ec);
}

std::uintmax_t available_space(const fs::path& p, std::error_code& ec) {
  struct statvfs st {};
  if (statvfs(p.c_str(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return 0;
  }
  ec.clear();
  return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace shell::files
