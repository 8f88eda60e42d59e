// The ways to the settings in the main window, besides its system menu's "Settings…": the page's
// context menu gets "Settings…" (ContextMenuRequested, where the runtime has ICoreWebView2_11 and
// ICoreWebView2Environment9), and Ctrl+, opens them once the page has let the key go. The page
// sees the key first, as it sees the browser's own keys, and may cancel it: the key script
// (keys_webview2.js) posts settings_key_message from the top-level document when the page has not
// cancelled a trusted Ctrl+, by the end of its dispatch. The host believes it only right after the
// runtime reported that very key (AcceleratorKeyPressed), so that no page opens the settings by
// itself.
//
// The string constants here are also the page script's @name@ placeholders.
#pragma once

#include <chrono>
#include <string_view>

namespace shell::wv2 {

inline constexpr std::string_view settings_key_message = "settings-key";
// How long after the key the page's word for it counts.
inline constexpr std::chrono::milliseconds settings_key_window{2000};

}  // namespace shell::wv2
