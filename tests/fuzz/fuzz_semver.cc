// The semantic-version reader against the grammar of Semantic Versioning 2.0.0, and the round
// trip of what it accepts.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "shell/core/semver.hh"
#include "tests/fuzz/fuzz_check.hh"

namespace {

// The grammar's own regular expression (semver.org), numeric parts captured.
const std::regex& grammar() {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return re;
}

// Numeric parts up to 2^64 - 1 are readable: at most 20 digits, and 20 only below that bound.
bool fits(const std::string& digits) {
  return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // the reference is a backtracking matcher
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto v = shell::parse_semver(text);

  std::smatch m;
  const bool valid = std::regex_match(text, m, grammar()) && fits(m[1]) && fits(m[2]) && fits(m[3]);
  FUZZ_CHECK(v.has_value() == valid, (valid ? "refused \"" : "accepted \"") + text + "\"");
  if (!v) {
    FUZZ_CHECK(v.error().message == "invalid version: \"" + text + "\"", v.error().message);
    return 0;
  }
  FUZZ_CHECK(v->to_string() == text, "round trip of \"" + text + "\": " + v->to_string());
  return 0;
}
