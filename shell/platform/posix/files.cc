#include "shell/platform/files.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

namespace {

void set_errno(std::error_code& ec) {
  ec.assign(errno, std::generic_category());
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string read_text(const fs::path& p, std::error_code& ec) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_errno(ec);
    return {};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_errno(ec);
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ec.clear();
  return text;
}

void replace_file(const fs::path& p, std::string_view text, std::error_code& ec) {
  std::string temporary = p.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return set_errno(ec);
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  if (!written) set_errno(ec);
  if (::close(fd) != 0 && written) set_errno(ec);
  if (written && !ec && ::rename(temporary.c_str(), p.c_str()) == 0) {
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(p.parent_path().empty() ? "." : p.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    ec.clear();
    return;
  }
  if (!ec) set_errno(ec);
  ::unlink(temporary.c_str());
}

void rename_new(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return ec.clear();
  set_errno(ec);
}

}  // namespace shell::files
