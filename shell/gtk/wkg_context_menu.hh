// What the program adds to a page's context menu: "Settings…", after a separator, which opens
// the settings (engine_host::open_settings) as Ctrl+, does (wkg_keys).
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

class settings_menu_item {
 public:
  settings_menu_item(WebKitWebView* webview, std::function<void()> open_settings);
  settings_menu_item(const settings_menu_item&) = delete;
  settings_menu_item& operator=(const settings_menu_item&) = delete;

 private:
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static void on_activate(GSimpleAction*, GVariant*, gpointer self);

  std::function<void()> open_settings_;
  ref<GSimpleAction> action_;
  signal_connection context_menu_;
  signal_connection activate_;
};

}  // namespace shell::wkg
