// Application configuration, window records and package information: compiled-in data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/semver.hh"

namespace shell {

enum class theme : unsigned char { light, dark };
enum class title_bar_style : unsigned char { visible, transparent, overlay };
enum class scroll_bar_style : unsigned char { standard, fluent_overlay };
enum class background_throttling : unsigned char { disabled, suspend, throttle };

// How one window looks and behaves. Lengths and positions are logical pixels.
struct window_record {
  std::string label;
  bool create = true;
  std::string url = "index.html";  // a path of the built-in origin
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<shell::theme> theme;
  shell::title_bar_style title_bar_style = title_bar_style::visible;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::uint32_t> background_color;  // 0xRRGGBBAA
  std::optional<shell::background_throttling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  std::optional<std::string> data_directory;
  shell::scroll_bar_style scroll_bar_style = scroll_bar_style::standard;
  bool general_autofill_enabled = true;
  // Test builds only: the engine's stand-in camera, microphone and screen instead of the
  // machine's. The product's records leave it off.
  bool mock_capture_devices = false;
};

struct app_config {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;  // reverse-domain form; names the web engine data folder
  std::vector<window_record> windows;
  bool global_page_api = true;
};

struct package_info {
  std::string name;
  semver version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A 32 x 32 straight-RGBA picture, rows top to bottom.
struct rgba_icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace shell
