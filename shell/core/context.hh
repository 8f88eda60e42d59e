// The application context: everything compiled in, assembled once at start-up and read-only
// afterwards.
#pragma once

#include "shell/core/acl.hh"
#include "shell/core/assets.hh"
#include "shell/core/config.hh"

namespace shell {

struct context {
  app_config config;
  package_info package;
  asset_store assets;
  rgba_icon default_window_icon;
  acl_tables acl;
};

}  // namespace shell
