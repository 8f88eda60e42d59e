// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/result.hh"

namespace shell {

struct semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the '-'
  std::string build;  // build metadata, without the '+'

  std::string to_string() const;
  friend bool operator==(const semver&, const semver&) = default;
};

// Parses a version text strictly: no leading 'v', no leading zeros in numeric parts, no empty
// identifiers.
result<semver> parse_semver(std::string_view text);

}  // namespace shell
