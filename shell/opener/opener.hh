// The opener plug-in: opens URLs with the system's default handler and shows files in the file
// manager; optionally forwards link clicks to it.
#pragma once

#include <memory>
#include <string_view>

#include "shell/core/plugin.hh"

namespace shell::opener {

struct options {
  bool link_click_forwarding = true;
};

std::unique_ptr<plugin> init(options opts);

// The facility's page API (window.__MOVRA__.opener), one of the global page-API scripts.
extern const std::string_view page_api_script;

// Hands clicks on new-window and modified links to open_url; added to every document when
// link_click_forwarding is on.
extern const std::string_view link_forwarding_script;

}  // namespace shell::opener
