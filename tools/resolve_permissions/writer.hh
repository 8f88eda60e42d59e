// The resolver's output: the generated C++ source of the tables, the readable listing and the
// counts.
//
// The source defines `namespace NS { extern const shell::acl_tables acl; }` (shell/core/acl.hh)
// as constant data only: constexpr arrays, string views and spans, so the tables cost no
// start-up work. Grant and denial tables are sorted by identifier, which the source asserts at
// compile time; equal window and web view lists share one array. The output depends only on the
// inputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/resolve_permissions/model.hh"

namespace resolve_permissions {

struct counts {
  std::size_t keys = 0, commands = 0, permissions = 0, sets = 0;
  std::size_t grants = 0, grant_entries = 0, denials = 0, scope_entries = 0;
};

counts count(const std::vector<area>& areas, const resolution& res);

// One "name: value" line per count, each after `indent`.
std::string counts_text(const counts& n, std::string_view indent);

// `ns` must be a C++ namespace name ("a::b").
std::string tables_source(const resolution& res, const capability& cap, const std::string& ns);

std::string listing_text(const resolution& res, const capability& cap, const counts& n);

// Writes through a temporary file beside `file`, so that a failed run never leaves half a file.
outcome<void> write_file(const std::string& file, const std::string& text);

}  // namespace resolve_permissions
