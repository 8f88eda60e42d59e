// What a window's top-level page tells the shell of itself, outside the page bridge: the Badging
// API's calls (every back end) and a notification permission asked without a user gesture (where
// the engine refuses those by itself). These are web features of the page, not native commands:
// any top-level page has them, and no frame does.
//
// Each signal is one text: "badge" (a mark), "badge <n>" (a count, 0 clears) or
// "notification-permission". unread.hh reads them.
//
// The string constants below are also substituted into the page scripts at build time, as those of
// bridge/protocol.hh are: keep each on one line in the form
// `inline constexpr std::string_view name = "value";`.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view badge_signal = "badge";
inline constexpr std::string_view notification_permission_signal = "notification-permission";

// GTK: the DOM event by which the page's script hands a signal to the shell's private world, and
// the message handler there that takes it to the native side.
inline constexpr std::string_view page_signal_event = "__movra_signal";
inline constexpr std::string_view page_signal_handler = "__movra_signal";
// GTK: the DOM event by which the native side answers a notification permission asked without a
// gesture: "ask" (ask the engine now, within the gesture the shell lends) or "default" (the user
// answered "not now"). For a site whose stored answer the user took back in the settings, the
// engine's web process still holds the answer it had; the native side then tells the document
// the site's answer itself, which stands in for the engine's from then on: "forgotten" (none:
// the permission reads "default" and the next request asks), "granted" or "denied".
inline constexpr std::string_view notification_answer_event = "__movra_notification_answer";
inline constexpr std::string_view notification_answer_ask = "ask";
inline constexpr std::string_view notification_answer_default = "default";
inline constexpr std::string_view notification_answer_forgotten = "forgotten";
inline constexpr std::string_view notification_answer_granted = "granted";
inline constexpr std::string_view notification_answer_denied = "denied";

}  // namespace shell
