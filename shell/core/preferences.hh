// The user's preferences: what a user may adjust of the program, kept in the profile folder as
// preferences.json. The compiled-in configuration stays as it is; these adjust only what they
// name:
//   "background"  keep running in the background with a tray icon when the window is closed
//   "autostart"   start at sign-in
//   "zoom"        the chat page's zoom, one of zoom_steps
//   "window"      the main window's place: {"x", "y", "width", "height", "maximized"}
// Members this version does not know are kept as they are, so that a later version's settings
// survive a run of this one. The file is written whole through a temporary file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base/result.hh"

namespace shell {

inline constexpr std::string_view preferences_file = "preferences.json";
// The zoom levels offered, as browsers offer them.
inline constexpr std::array<double, 11> zoom_steps{0.5, 0.67, 0.75, 0.8,  0.9, 1.0,
                                                   1.1, 1.25, 1.5,  1.75, 2.0};

struct window_place {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // logical pixels, as the window record's size
  bool maximized = false;
  friend bool operator==(const window_place&, const window_place&) = default;
};

struct preferences {
  bool background = false;
  bool autostart = false;
  double zoom = 1.0;
  std::optional<window_place> window;
  nlohmann::json unknown = nlohmann::json::object();  // members kept as they were read

  // Reads a document as serialise() writes it. An empty text is the defaults; anything that is
  // not such a document (or holds a known member with a bad value) is an error naming what is
  // wrong.
  static result<preferences> parse(std::string_view text);
  // The document, indented, ending with a line break.
  std::string serialise() const;

  // Sets one of the settings a user changes in the settings page ("background", "autostart",
  // "zoom"), after checking its value; a bad name or value is an error and changes nothing.
  result<void> set(std::string_view name, const nlohmann::json& value);
  // Those settings, as the settings page reads them.
  nlohmann::json settings() const;
};

// What loading the file found.
struct loaded_preferences {
  preferences values;
  // The file could not be read as preferences: it was renamed to preferences.json.damaged (or
  // .damaged-2, ...) and the defaults apply. Holds what was wrong, for the settings page.
  std::optional<std::string> damaged;
  // Where to write; none when the file could be neither read nor moved aside (then nothing is
  // written, so that nothing the user had is overwritten).
  std::optional<std::filesystem::path> file;
};

// Reads <folder>/preferences.json; a missing file is the defaults.
loaded_preferences load_preferences(const std::filesystem::path& folder);
// Writes the file whole through a temporary file in the same folder.
result<void> save_preferences(const std::filesystem::path& file, const preferences& values);

}  // namespace shell
