// A window's first picture and first load.
//
// The start page is painted as soon as the engine can paint: while a built-in page is shown the
// web view draws without accelerated compositing, whose layer tree stays frozen while a
// navigation is provisional (a start page that hands over at once would otherwise not be painted
// until the next page commits). Until then the window and the web view show the first-frame
// colour (black, or the record's background colour), not the toolkit's grey or the engine's
// white. The web view goes back to the record's settings when the first page of another origin
// commits.
//
// When the start page declares where it hands over to (a refresh meta element), the engine is
// asked for that address first and at once for the start page instead: starting a navigation
// makes the engine resolve the name and open the connection, which the hand-off then reuses;
// the superseded navigation sends no request.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/config.hh"

namespace shell::wkg {

// The address of the first refresh meta element of an HTML text ("0; url=..."), when it is an
// https address.
std::optional<std::string> refresh_target(std::string_view html);

struct first_load {
  std::string start_url;                // the built-in start page
  std::string builtin_prefix;           // "<scheme>://<host>" of the built-in origin
  std::optional<std::string> hand_off;  // where the start page hands over to
};

// Sets up the window's first picture; call before the window is shown.
void prepare_first_paint(GtkWidget* window, WebKitWebView* webview, const window_record& rec,
                         const std::string& builtin_prefix);

// Starts the first load of the web view.
void start_first_load(WebKitWebView* webview, const first_load& load);

}  // namespace shell::wkg
