// The few file-system queries the core and the opener make, with the signatures and error codes
// of their std::filesystem namesakes. On Windows they call the C runtime and the system directly:
// the C++ runtime's file-system operations bring its whole stream and locale library into a
// statically linked executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace shell::files {

// Size of the regular file at `p`; static_cast<std::uintmax_t>(-1) and `ec` set on failure
// (a directory: errc::is_a_directory; other kinds of file: errc::not_supported).
std::uintmax_t file_size(const std::filesystem::path& p, std::error_code& ec);

// Reads exactly `into.size()` bytes from the start of the file at `p`; false when it cannot.
bool read_file(const std::filesystem::path& p, std::span<std::uint8_t> into);

// Whether something exists at `p`; false with `ec` set when that cannot be told.
bool exists(const std::filesystem::path& p, std::error_code& ec);

// `p` made absolute against the current directory; empty with `ec` set on failure.
std::filesystem::path absolute(const std::filesystem::path& p, std::error_code& ec);

std::filesystem::path current_path(std::error_code& ec);

// Bytes that this user may still write on the file system that holds the existing folder `p`
// (what the system reserves for the administrator not counted); 0 with `ec` set on failure.
std::uintmax_t available_space(const std::filesystem::path& p, std::error_code& ec);

// The whole file at `p`; empty with `ec` set on failure (errc::no_such_file_or_directory when
// there is none).
std::string read_text(const std::filesystem::path& p, std::error_code& ec);

// Writes `text` to a new temporary file in the folder of `p` (which must exist), flushes it to
// the disk and renames it over `p`: a reader sees the old file or the new one, never a part.
void replace_file(const std::filesystem::path& p, std::string_view text, std::error_code& ec);

// Renames `from` to `to` only if nothing is at `to` (errc::file_exists otherwise).
void rename_new(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec);

}  // namespace shell::files
