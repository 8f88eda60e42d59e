// The floor of the page bridge: a bare GTK + WebKitGTK program whose page calls one WebKit
// script-message handler with reply and gets a greeting text back, with none of the shell in
// between. It runs the load of tests/fixtures/www/bridge/load.js, as the shell's bridge page
// does, and prints its result as one JSON line:
//   {"result": {"calls", "wrong", "firstWrong", "sequential", "concurrent"}} (calls/s)
//
//   raw_bridge --load tests/fixtures/www/bridge/load.js [--plan JSON]
//              [--reply own|error|separate]
//
// --reply says how each reply is made: a string of the message's own JavaScript context (own,
// the default), the text as the reply's error message (error), or a string of a separate
// long-lived context made with jsc_context_new() (separate), which the engine reads under a
// virtual machine that does not own it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class reply_kind { own, error, separate };

struct run {
  reply_kind kind = reply_kind::own;
  JSCContext* separate = nullptr;
  int status = 1;
};

constexpr const char* greeting = "Hello, Ada! You've been greeted from C++!";

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto* r = static_cast<run*>(data);
  switch (r->kind) {
    case reply_kind::error:
      webkit_script_message_reply_return_error_message(reply, greeting);
      break;
    case reply_kind::own:
    case reply_kind::separate: {
      if (r->kind == reply_kind::separate && !r->separate) r->separate = jsc_context_new();
      JSCContext* ctx = r->kind == reply_kind::own ? jsc_value_get_context(value) : r->separate;
      JSCValue* text = jsc_value_new_string(ctx, greeting);
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
      break;
    }
  }
  return TRUE;
}

gboolean on_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                 gpointer data) {
  auto* r = static_cast<run*>(data);
  gchar* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  r->status = std::strstr(text, "\"wrong\":0,") ? 0 : 1;
  g_free(text);
  gtk_main_quit();
  return TRUE;
}

// The page: the load of load.js (the same as through the shell's bridge), each call made
// straight through the handler. `plan` is the JSON object of bridgeLoad's shape fields.
std::string page(const std::string& load_js, const std::string& plan, reply_kind kind) {
  std::string call =
      kind == reply_kind::error
          ? "handler.postMessage('Ada').then(() => { throw 'no reply'; }, (e) => e.message)"
          : "handler.postMessage('Ada')";
  std::string script = load_js + "\nconst handler = window.webkit.messageHandlers.raw_call;\n" +
                       "const plan = " + plan + ";\n" + "const call = () => outcomeOf(" + call +
                       ");\n" + "const expect = { ok: true, value: \"" + greeting + "\" };\n" +
                       R"js(
const done = (r) => window.webkit.messageHandlers.raw_done.postMessage(JSON.stringify(r));
bridgeLoad({ ...plan, call, expect, progress: async () => {} }).then(
  (result) => done({ result }),
  (e) => done({ failure: String(e) }),
);
)js";
  return "<!doctype html><html><body><script>" + script + "</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  std::string load_path, plan = R"({"calls": 20000, "block": 20000, "sequential": 10000,
                                     "batch": 1000, "every": 1000000})";
  run r;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--load")
      load_path = val;
    else if (opt == "--plan")
      plan = val;
    else if (opt == "--reply" && val == "own")
      r.kind = reply_kind::own;
    else if (opt == "--reply" && val == "error")
      r.kind = reply_kind::error;
    else if (opt == "--reply" && val == "separate")
      r.kind = reply_kind::separate;
    else
      load_path.clear(), i = argc;
  }
  gchar* load_js = nullptr;
  if (load_path.empty() || !g_file_get_contents(load_path.c_str(), &load_js, nullptr, nullptr)) {
    std::fprintf(stderr,
                 "usage: %s --load tests/fixtures/www/bridge/load.js [--plan JSON] "
                 "[--reply own|error|separate]\n",
                 argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw_call", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw_done", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::raw_call", G_CALLBACK(on_call), &r);
  g_signal_connect(ucm, "script-message-with-reply-received::raw_done", G_CALLBACK(on_done), &r);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string html = page(load_js, plan, r.kind);
  g_free(load_js);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "https://raw-bridge.invalid/");
  gtk_widget_show_all(window);
  gtk_main();
  if (r.separate) g_object_unref(r.separate);
  return r.status;
}
