/*
 * File operations over the C runtime and Win32 that report failure through a bool or an
 * error_code. C runtime errors keep their errno in the generic category and Win32 errors go into
 * the system category, while a few are mapped to portable std::errc values that callers can
 * compare. The functions share no state, and each helper leaves its error to be picked up at once,
 * before another call can overwrite it.
 */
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

// Only a regular file has a size here. Everything else returns the largest uintmax_t with ec set,
// so ec is what tells failure apart.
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

// True when the file fills the whole span: a shorter file fails, perhaps after writing part of it,
// while a longer one succeeds with its first bytes.
bool read_file(const fs::path& p, std::span<std::uint8_t> into) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(p.c_str(), L"rb"), &std::fclose);
  if (!file) return false;
  return std::fread(into.data(), 1, into.size(), file.get()) == into.size();
}

// A missing file is an answer and not an error: false with ec clear means absent, false with ec
// set means that the query itself failed.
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
    // A 300-character path first returns 301, the size needed; the second call returns 300, which
    // is below the new size and ends the loop.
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
  // With a null buffer the runtime allocates the string itself, hence the free as deleter.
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

namespace {

void set_last_error(std::error_code& ec) {
  ec.assign(static_cast<int>(GetLastError()), std::system_category());
}

struct handle_closer {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using file_handle = std::unique_ptr<void, handle_closer>;

// Others may read the file while it is open but not write, delete or rename it. CreateFileW's
// failure value is not null, so it is turned into null for the callers' test and to keep the
// deleter off it.
file_handle open_file(const fs::path& p, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(p.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return file_handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

}  // namespace

std::string read_text(const fs::path& p, std::error_code& ec) {
  file_handle file = open_file(p, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    const DWORD code = GetLastError();
    // A missing file and a missing folder on the way to it become the same portable code.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else
      ec.assign(static_cast<int>(code), std::system_category());
    return {};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      set_last_error(ec);
      return {};
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    text.append(buffer, n);
  }
  ec.clear();
  return text;
}

// The text goes to a temporary file beside the target, is flushed, and is then renamed over it, so
// a failed write leaves the old contents in place. Staying in the same folder keeps the rename on
// one volume, which MoveFileExW needs without its copy flag.
void replace_file(const fs::path& p, std::string_view text, std::error_code& ec) {
  fs::path temporary = p;
  temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  {
    // This block closes the handle before the rename, which the open handle's sharing mode would
    // refuse.
    file_handle file = open_file(temporary, GENERIC_WRITE, CREATE_ALWAYS);
    if (!file) return set_last_error(ec);
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file.get())) {
      // The error is saved first, as closing and deleting may change it; the handle must be closed
      // before the file can be deleted.
      set_last_error(ec);
      file.reset();
      DeleteFileW(temporary.c_str());
      return;
    }
  }
  if (!MoveFileExW(temporary.c_str(), p.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_last_error(ec);
    DeleteFileW(temporary.c_str());
    return;
  }
  ec.clear();
}

void rename_new(const fs::path& from, const fs::path& to, std::error_code& ec) {
  // Without the replace flag an existing target makes the move fail, so the test and the move are
  // a single step.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return ec.clear();
  if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
    ec = std::make_error_code(std::errc::file_exists);
  else
    set_last_error(ec);
}

}  // namespace shell::files
