#include "shell/gtk/wkg_keys.hh"

#include <utility>

namespace shell::wkg {
namespace {

constexpr double zoom_step = 1.1;

browser_action zoom_key(guint key, GdkModifierType mods) {
  // Plus is Shift+= on many layouts: the zoom keys take Ctrl with or without Shift.
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return browser_action::none;
  switch (key) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return browser_action::zoom_in;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return browser_action::zoom_out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return browser_action::zoom_reset;
    default:
      return browser_action::none;
  }
}

browser_action control_key(guint key, bool shift) {
  switch (key) {
    case GDK_KEY_f:
      return shift ? browser_action::none : browser_action::find;
    case GDK_KEY_g:
      return shift ? browser_action::find_previous : browser_action::find_next;
    case GDK_KEY_p:
      return shift ? browser_action::none : browser_action::print;
    case GDK_KEY_r:
      return shift ? browser_action::reload_bypassing_cache : browser_action::reload;
    case GDK_KEY_F5:
      return shift ? browser_action::none : browser_action::reload_bypassing_cache;
    case GDK_KEY_v:
      return shift ? browser_action::none : browser_action::paste;
    case GDK_KEY_comma:
      return shift ? browser_action::none : browser_action::settings;
    default:
      return browser_action::none;
  }
}

browser_action plain_key(guint key, bool shift) {
  switch (key) {
    case GDK_KEY_F3:
      return shift ? browser_action::find_previous : browser_action::find_next;
    case GDK_KEY_F5:
    case GDK_KEY_Reload:
      return shift ? browser_action::reload_bypassing_cache : browser_action::reload;
    case GDK_KEY_Back:
      return shift ? browser_action::none : browser_action::back;
    case GDK_KEY_Forward:
      return shift ? browser_action::none : browser_action::forward;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      return shift ? browser_action::paste : browser_action::none;
    default:
      return browser_action::none;
  }
}

// The key's symbol in the keyboard's first layout, when the active one is another.
guint latin_keyval(const GdkEventKey* event) {
  if (event->group == 0) return 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                           static_cast<GdkModifierType>(event->state), 0, &keyval,
                                           nullptr, nullptr, nullptr))
    return 0;
  return keyval;
}

}  // namespace

browser_action browser_key(guint keyval, guint latin_keyval, GdkModifierType state,
                           bool zoom_keys) {
  const auto mods = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  guint key = gdk_keyval_to_lower(keyval);
  // A letter of another script than Latin stands for the Latin letter of the same key.
  if (latin_keyval && gdk_keyval_to_unicode(key) > 0x7f) key = gdk_keyval_to_lower(latin_keyval);

  if (zoom_keys) {
    if (auto zoom = zoom_key(key, mods); zoom != browser_action::none) return zoom;
  }
  if ((mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK) return control_key(key, shift);
  if (mods == GDK_MOD1_MASK) {
    if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return browser_action::back;
    if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) return browser_action::forward;
    return browser_action::none;
  }
  if ((mods & ~GDK_SHIFT_MASK) == 0) return plain_key(key, shift);
  return browser_action::none;
}

browser_keys::browser_keys(WebKitWebView* webview, bool zoom_keys,
                           std::function<void()> open_settings)
    : webview_(webview),
      zoom_keys_(zoom_keys),
      open_settings_(std::move(open_settings)),
      find_(webview),
      paste_(webview) {}

browser_keys::~browser_keys() = default;

GtkWidget* browser_keys::wrap(GtkWidget* content) {
  GtkWidget* outer = find_.wrap(content);
  // Keys bubble up here from the focused widget: from the web view only once the page has let
  // them go (the engine hands back the keys it did not use), and from the find bar.
  key_press_ = signal_connection(outer, "key-press-event", G_CALLBACK(on_key_press), this);
  view_key_press_ =
      signal_connection(webview_, "key-press-event", G_CALLBACK(on_view_key_press), this);
  view_key_release_ =
      signal_connection(webview_, "key-release-event", G_CALLBACK(on_view_key_release), this);
  return outer;
}

browser_action browser_keys::action_of(const GdkEventKey* event) const {
  return browser_key(event->keyval, latin_keyval(event), static_cast<GdkModifierType>(event->state),
                     zoom_keys_);
}

gboolean browser_keys::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& self = *static_cast<browser_keys*>(data);
  return self.act(self.action_of(event));
}

// The engine scrolls on Alt+Left and Alt+Right, so back and forward are taken before it; a paste
// waits for the clipboard, and the keys after it behind it.
gboolean browser_keys::on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& self = *static_cast<browser_keys*>(data);
  const browser_action action = self.action_of(event);
  if (self.paste_.take(event, action == browser_action::paste)) return TRUE;
  if (action != browser_action::back && action != browser_action::forward) return FALSE;
  return self.act(action);
}

gboolean browser_keys::on_view_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<browser_keys*>(data)->paste_.take(event, false);
}

bool browser_keys::act(browser_action action) {
  const double zoom = webkit_web_view_get_zoom_level(webview_);
  switch (action) {
    case browser_action::none:
    case browser_action::paste:  // the engine's, once the key has waited for the clipboard
      return false;
    case browser_action::find:
      find_.open();
      break;
    case browser_action::find_next:
      find_.next();
      break;
    case browser_action::find_previous:
      find_.previous();
      break;
    case browser_action::print:
      if (!print_) print_ = source(g_idle_add(on_print, this));
      break;
    case browser_action::reload:
      webkit_web_view_reload(webview_);
      break;
    case browser_action::reload_bypassing_cache:
      webkit_web_view_reload_bypass_cache(webview_);
      break;
    case browser_action::back:
      if (webkit_web_view_can_go_back(webview_)) webkit_web_view_go_back(webview_);
      break;
    case browser_action::forward:
      if (webkit_web_view_can_go_forward(webview_)) webkit_web_view_go_forward(webview_);
      break;
    case browser_action::zoom_in:
      webkit_web_view_set_zoom_level(webview_, zoom * zoom_step);
      break;
    case browser_action::zoom_out:
      webkit_web_view_set_zoom_level(webview_, zoom / zoom_step);
      break;
    case browser_action::zoom_reset:
      webkit_web_view_set_zoom_level(webview_, 1.0);
      break;
    case browser_action::settings:
      try {
        if (open_settings_) open_settings_();
      } catch (...) {  // out of memory: the settings do not open
      }
      break;
  }
  return true;
}

// The print dialog runs its own loop until the user has answered; the window may close meanwhile,
// and this object with it, so nothing of it is used after the dialog.
gboolean browser_keys::on_print(gpointer data) {
  auto& self = *static_cast<browser_keys*>(data);
  self.print_ = source();  // this source ends with this call
  auto webview = ref<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref(self.webview_)));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webview.get()));
  auto operation = ref<WebKitPrintOperation>::adopt(webkit_print_operation_new(webview.get()));
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace shell::wkg
