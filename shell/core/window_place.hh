// Where a window opens that was left at a saved place: on a monitor that is there now.
#pragma once

#include <optional>
#include <vector>

#include "shell/core/engine.hh"

namespace shell {

// `saved` moved and sized to suit the present monitors (work areas in physical pixels, each with
// its scale factor; `saved` is in logical pixels):
//   - a size larger than the chosen monitor's work area is reduced to it;
//   - a window whose title bar would not be reachable (less than `grip` logical pixels of its top
//     edge on any monitor) is pulled onto the monitor nearest to it, inside its work area.
// The chosen monitor is the one that holds the most of the window, else the primary (the first
// when none is known). Without monitors the place is kept.
window_place fit_to_monitors(const window_place& saved, const std::vector<monitor_info>& monitors,
                             const std::optional<monitor_info>& primary);

}  // namespace shell
