// Resolves the capability against the catalogue: follows its references through sets to
// permissions and gathers what they admit, refuse and scope.
//
// Every command a permission admits is granted, and every command it refuses is denied, to each
// origin of the capability (built-in pages when "local", and each remote URL pattern), in its
// windows and web views; a command reached by several permissions gets one entry per origin.
// Commands are named "plugin:AREA|COMMAND", where AREA is the area key without a leading
// "core:". Scope entries of permissions that admit no command go to the scope of their area.
//
// Each set and permission is taken once, so sets that name each other end. Every reference of
// every set must name something, whether or not the capability reaches it; the first one that
// does not (and an area key defined twice, or two keys naming their commands alike) is the
// error.
#pragma once

#include <vector>

#include "tools/resolve_permissions/model.hh"

namespace resolve_permissions {

outcome<resolution> resolve(const std::vector<area>& areas, const capability& cap);

}  // namespace resolve_permissions
