// Constant tables generated at build time from src/, native/icons/ and native/capabilities/.
#pragma once

#include "shell/core/acl.hh"
#include "shell/core/assets.hh"
#include "shell/core/config.hh"

namespace movra::generated {

extern const shell::asset_store assets;
extern const shell::rgba_icon default_window_icon;
extern const shell::acl_tables acl;

}  // namespace movra::generated
