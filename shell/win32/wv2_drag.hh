// Files dragged onto a built-in page, on WebView2. The web view is a window of the engine's own
// process, which takes drops over it by itself: no drop target of this program ever sees them.
// So the page reports them: the drag script (drag_webview2.js, added at document creation where
// the window record has drag and drop on) watches the window's drag events in a top-level
// document of the built-in origin while files are dragged, and posts
//   "drag\n{"type":"enter"|"over"|"drop","x":X,"y":Y}"   or   "drag\n{"type":"leave"}"
// with positions in the web view's physical pixels. A drop goes with the dropped File objects
// (postMessageWithAdditionalObjects), whose paths only the native side can read. The host
// believes none of this about the sender: it takes a drag message only when the engine names the
// built-in origin as the Source of the top-level document, and turns it into the core's
// drag-and-drop events (native_events.hh).
//
// The string constants here are also the page script's @name@ placeholders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/native_events.hh"
#include "shell/win32/wv2_com.hh"

namespace shell::wv2 {

inline constexpr std::string_view drag_message_head = "drag";
inline constexpr std::string_view drag_builtin_origin = "http://app.invalid";

extern const std::string_view webview2_drag_script;

// The longest drag message taken, in UTF-16 units: its JSON part is a type and two numbers.
inline constexpr std::size_t max_drag_message = 256;

// True when a page's message is a drag message: the head and a line break.
bool is_drag_message(std::wstring_view message);

struct drag_message {
  std::string_view event;   // one of native_events' four names
  native_events::point at;  // none for a leave
};

// The event that a drag message's JSON part names; nullopt when it is malformed (not an object,
// an unknown type, a position missing or not a 32-bit integer).
std::optional<drag_message> parse_drag_message(std::string_view json_text);

// A path that the engine gave, in UTF-8, when it is an absolute Windows path (a drive's or a
// network share's); nullopt for a relative path or one that is not valid UTF-16.
std::optional<std::string> absolute_path(std::wstring_view path);

// The absolute paths of the File objects that came with a message, in order. Entries that are
// null, not files or not absolute are left out; a runtime without
// ICoreWebView2WebMessageReceivedEventArgs2 gives none.
std::vector<std::string> posted_file_paths(com::ICoreWebView2WebMessageReceivedEventArgs* args);

}  // namespace shell::wv2
