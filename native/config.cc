/*
 * Builds the two plain values that start-up puts into the application context: the configuration,
 * with its single window record, and the package information. Both draw on the identity constants
 * of the header, and neither function keeps state between calls.
 */
#include "native/config.hh"

namespace movra {

shell::app_config app_configuration() {
  shell::window_record main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.drag_drop_enabled = true;
  main.center = false;
  main.width = 1200;
  main.height = 820;
  main.resizable = true;
  main.maximizable = true;
  main.minimizable = true;
  main.closable = true;
  main.title = "Movra";
  main.fullscreen = false;
  main.focus = true;
  main.focusable = true;
  main.transparent = false;
  main.maximized = false;
  main.visible = true;
  main.decorations = true;
  main.shadow = true;
  main.incognito = false;
  main.zoom_hotkeys_enabled = false;
  main.browser_extensions_enabled = false;
  main.use_https_scheme = false;
  main.javascript_disabled = false;
  main.allow_link_preview = true;
  main.general_autofill_enabled = true;

  shell::app_config config;
  config.product_name = product_name;
  config.version = version_text;
  config.identifier = identifier;
  // The record is moved in here, so every field of `main` must be set before this line.
  config.windows.push_back(std::move(main));
  config.global_page_api = true;
  return config;
}

shell::result<shell::package_info> package_information(const char* version) {
  auto parsed = shell::parse_semver(version);
  // A version that does not parse returns the parser's error before any package_info is made;
  // build_application_context turns that error into an exception.
  if (!parsed) return shell::unexpected<shell::error>(std::move(parsed).error());
  return shell::package_info{product_name, *parsed, "you",
                             "A desktop window for Movra, built on its own web-view shell",
                             "movra-release"};
}

}  // namespace movra
