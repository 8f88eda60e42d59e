/*
 * Adds the settings entry to each context menu the web view opens: one GSimpleAction is kept for
 * the object's lifetime, and activating it from a menu runs the callback given at construction.
 */
#include "shell/gtk/wkg_context_menu.hh"

#include <utility>

namespace shell::wkg {

settings_menu_item::settings_menu_item(WebKitWebView* webview, std::function<void()> open_settings)
    : open_settings_(std::move(open_settings)),
      action_(ref<GSimpleAction>::adopt(g_simple_action_new("open-settings", nullptr))),
      context_menu_(webview, "context-menu", G_CALLBACK(on_context_menu), this),
      activate_(action_.get(), "activate", G_CALLBACK(on_activate), this) {}

gboolean settings_menu_item::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                             WebKitHitTestResult*, gpointer self) {
  auto& item = *static_cast<settings_menu_item*>(self);
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  // The item is new for this menu but bound to the one shared action, so activation is connected
  // once, however many menus open.
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                       G_ACTION(item.action_.get()), "Settings…", nullptr));
  return FALSE;  // the engine shows the menu
}

void settings_menu_item::on_activate(GSimpleAction*, GVariant*, gpointer self) {
  try {
    static_cast<settings_menu_item*>(self)->open_settings_();
  } catch (...) {  // out of memory: the settings do not open
  }
}

}  // namespace shell::wkg
