#include "shell/platform/files.hh"

#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

namespace shell::files {

namespace fs = std::filesystem;

namespace {

// As the C++ runtime's own status query on this platform: the C runtime's stat, errno as the
// error.
bool stat_of(const fs::path& p, struct _stat64& st, std::error_code& ec) {
  if (_wstat64(p.c_str(), &st) == 0) {
    ec.clear();
    return true;
  }
  ec.assign(errno, std::generic_category());
  return false;
}

}  // namespace

std::uintmax_t file_size(const fs::path& p, std::error_code& ec) {
  struct _stat64 st {};
  if (!stat_of(p, st, ec)) return static_cast<std::uintmax_t>(-1);
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return static_cast<std::uintmax_t>(-1);
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ec = std::make_error_code(std::errc::not_supported);
    return static_cast<std::uintmax_t>(-1);
  }
  return static_cast<std::uintmax_t>(st.st_size);
}

bool read_file(const fs::path& p, std::span<std::uint8_t> into) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(p.c_str(), L"rb"), &std::fclose);
  if (!file) return false;
  return std::fread(into.data(), 1, into.size(), file.get()) == into.size();
}

bool exists(const fs::path& p, std::error_code& ec) {
  struct _stat64 st {};
  if (stat_of(p, st, ec)) return true;
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return false;
}

fs::path absolute(const fs::path& p, std::error_code& ec) {
  if (p.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(p.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) {
      ec.assign(static_cast<int>(GetLastError()), std::system_category());
      return {};
    }
    if (n < out.size()) {
      out.resize(n);
      ec.clear();
      return fs::path(std::move(out));
    }
    out.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

fs::path current_path(std::error_code& ec) {
  std::unique_ptr<wchar_t, void (*)(void*)> cwd(_wgetcwd(nullptr, 0), &std::free);
  if (!cwd) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  ec.clear();
  return fs::path(cwd.get());
}

std::uintmax_t available_space(const fs::path& p, std::error_code& ec) {
  ULARGE_INTEGER available{};  // what this user may write, within any disk quota
  if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return 0;
  }
  ec.clear();
  return static_cast<std::uintmax_t>(available.QuadPart);
}

}  // namespace shell::files
