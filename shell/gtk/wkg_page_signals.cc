#include "shell/gtk/wkg_page_signals.hh"

#include <string>

#include "shell/core/page_signals.hh"
#include "shell/core/unread.hh"
#include "shell/gtk/wkg.hh"

namespace shell::wkg {

// js/page_signals.js and js/page_signals_world.js, with the signals' names filled in.
extern const std::string_view page_signals_script;
extern const std::string_view page_signals_world_script;

page_signals::page_signals(window_entry& window) : window_(window) {
  WebKitUserContentManager* ucm = window.content.get();
  add_script(ucm, page_signals_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add_script(ucm, page_signals_world_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, bridge_world);
  const std::string handler(page_signal_handler);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, handler.c_str(),
                                                                       bridge_world);
  const std::string received = "script-message-received::" + handler;
  signals_.emplace_back(ucm, received.c_str(), G_CALLBACK(on_signal), this);
  signals_.emplace_back(window.webview, "notify::title", G_CALLBACK(on_title), this);
  signals_.emplace_back(window.webview, "load-changed", G_CALLBACK(on_load_changed), this);
}

void page_signals::on_signal(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer self) {
  auto& w = static_cast<page_signals*>(self)->window_;
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    gstring text(jsc_value_to_string(value));
    // Only the shell's own scripts post here; anything else is dropped.
    auto signal = read_page_signal(text ? text.get() : "");
    if (!signal) return;
    if (signal->what == page_signal::kind::badge)
      w.owner.unread_badge_called(w, signal->badge);
    else if (w.prompts)
      w.prompts->ask_notifications_for_page();
  } catch (...) {  // out of memory: the signal is lost, the page goes on
  }
}

void page_signals::on_title(GObject* webview, GParamSpec*, gpointer self) {
  auto& w = static_cast<page_signals*>(self)->window_;
  try {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(webview));
    w.owner.unread_title_changed(w, title ? title : "");
  } catch (...) {
  }
}

void page_signals::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self) {
  auto& w = static_cast<page_signals*>(self)->window_;
  try {
    if (event == WEBKIT_LOAD_COMMITTED) {
      w.owner.unread_new_document(w);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // A new document with the old one's title raises no change of the title.
      const char* title = webkit_web_view_get_title(webview);
      w.owner.unread_title_changed(w, title ? title : "");
    }
  } catch (...) {
  }
}

}  // namespace shell::wkg
