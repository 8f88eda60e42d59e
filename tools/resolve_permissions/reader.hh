// Reads and checks the resolver's input files.
//
// Catalogue file (one per area):
//   {"key": "core:window", "commands": ["title", ...],
//    "permissions": [{"identifier": "allow-title", "commands": {"allow": ["title"]}},
//                    {"identifier": "allow-x", "scope": {"allow": [{"url": "https://*"}]}}, ...],
//    "sets": [{"identifier": "default", "permissions": ["allow-title", "core:path:default"]}]}
// A reference inside a set is either local ("allow-title") or qualified by an area key
// ("core:path:default"); the resolver checks where they lead. A permission that admits no
// command adds its scope entries to the scope of its own area; one with both commands and scope
// entries is refused.
//
// Capability file:
//   {"identifier": "...", "description": "...", "windows": ["main"], "webviews": [],
//    "local": true, "remote": {"urls": []}, "permissions": ["core:default", ...]}
//
// Members not named here, values of the wrong type, names holding a separator ("|", or ":"
// outside an area key) and names defined twice are errors that name the file and the member.
#pragma once

#include <string>

#include "tools/resolve_permissions/model.hh"

namespace resolve_permissions {

outcome<area> read_area(const std::string& file);
outcome<capability> read_capability(const std::string& file);

}  // namespace resolve_permissions
