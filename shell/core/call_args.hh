// Typed reading of a page call's arguments, with the page-facing texts for missing and mistyped
// ones. The app's commands, the opener and the shell's page services all read through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/invoke.hh"

namespace shell {

// The largest integer that a page's number holds exactly: 2^53 - 1.
inline constexpr std::uint64_t max_js_integer = (std::uint64_t{1} << 53) - 1;

// Texts cross the bridge as UTF-8; these convert them to and from file-system paths, whatever
// the platform's own encoding of paths.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& p);

// Event names: non-empty, ASCII letters, digits, '-', '/', ':' and '_' only.
bool valid_event_name(std::string_view name);

// The arguments of one call. An argument error reads
//   "invalid args `<key>` for command `<command>`: <detail>"
// with one of these details:
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "command <command> missing required key <key>"   (also when the body is not an object)
//   "invalid type: <describe_value of what came>, expected <what the reader wanted>"
// or a reader's own detail. Keys match byte for byte; members nobody reads are ignored.
class call_args {
 public:
  // `caller_window`: the label of the calling page's window, the default of window_label().
  call_args(std::string_view command, const invoke_body& body, std::string_view caller_window = {});

  std::string_view caller_window() const { return caller_window_; }
  // The raw bytes when the page sent a binary body, else null.
  const std::vector<std::uint8_t>* bytes() const { return bytes_; }

  // Required readers. `expected` names the wanted type in "invalid type" details.
  result<std::string> string(std::string_view key, std::string_view expected = "a string") const;
  // The same without a copy: the text stays in the call's body, and lives as long as it does.
  result<std::string_view> string_view(std::string_view key,
                                       std::string_view expected = "a string") const;
  result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max) const;
  // An unsigned integer that a page's number holds exactly (ids and handler numbers).
  result<std::uint64_t> js_integer(std::string_view key) const {
    return unsigned_integer(key, max_js_integer);
  }
  result<double> number(std::string_view key) const;
  result<std::vector<std::string>> strings(
      std::string_view key, std::string_view expected = "a sequence of strings",
      std::string_view expected_item = "a string in the sequence") const;
  result<std::vector<std::uint8_t>> byte_array(std::string_view key) const;
  // A string that valid_event_name accepts.
  result<std::string> event_name(std::string_view key) const;

  // Optional readers: absent and null both mean "not given".
  result<std::optional<std::string>> optional_string(std::string_view key) const;
  // Any JSON value; null when absent.
  json value(std::string_view key) const;
  // The window label the call names ("label"), else the calling page's window.
  result<std::string> window_label() const;

  // An argument error with a detail of the reader's own.
  unexpected<error> invalid(std::string_view key, std::string_view detail) const;

 private:
  const json* find(std::string_view key) const;
  result<const json*> required(std::string_view key) const;
  unexpected<error> mistyped(std::string_view key, const json& v, std::string_view expected) const;

  std::string command_;
  std::string caller_window_;
  const json* object_ = nullptr;  // null unless the body is a JSON object
  const std::vector<std::uint8_t>* bytes_ = nullptr;
};

}  // namespace shell
