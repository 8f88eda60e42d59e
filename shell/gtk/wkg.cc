/*
 * Runs an application's windows on GTK 3, each holding one WebKitGTK web view. open_window_impl
 * builds a window from its record and files it in windows_ under its label; the other calls look
 * it up there, and on_destroy takes it out. Web views share one web context, whose built-in scheme
 * is answered by the host through on_scheme_request. Page calls travel from a script in a private
 * world through on_message to the host, and pushes go back through push_to_pages_impl. The work
 * hangs on the default main loop: run_impl starts it once windows exist, and it ends when the last
 * one is destroyed or quit_impl is called.
 */
#include "shell/gtk/wkg.hh"

#include <glib-unix.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>

namespace shell {

// gtk_init_check reports a missing display by its return value, where gtk_init would end the
// process, so the caller gets an error it can show. It has to succeed before the engine is made,
// since the engine's methods use GTK without checking again.
result<std::unique_ptr<engine_base>> make_engine() {
  if (!gtk_init_check(nullptr, nullptr)) return fail(errc::startup, "cannot open display");
  return std::unique_ptr<engine_base>(std::make_unique<wkg::engine>());
}

namespace wkg {
namespace {

// Strings handed over by GLib must go back through g_free, not delete; this deleter lets a
// unique_ptr do it on each way out, exceptions included.
struct gfree_t {
  void operator()(gchar* p) const { g_free(p); }
};
using gstring = std::unique_ptr<gchar, gfree_t>;

// GDK measures in logical pixels and the core in physical ones. With scale 2, a rectangle at 10,20
// of 300 by 200 becomes 20,40 of 600 by 400.
physical_rect scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
          static_cast<std::uint32_t>(r.height * scale)};
}

// The work area is the monitor's bounds less what panels and docks reserve. Both rectangles are
// scaled by this monitor's own factor, and the name keeps its default when GDK knows no model.
monitor_info describe(GdkMonitor* m) {
  monitor_info info;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  info.bounds = scaled(r, scale);
  gdk_monitor_get_workarea(m, &r);
  info.work_area = scaled(r, scale);
  info.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  return info;
}

// Turns the request's URI into the path part after "<scheme>://<host>", query kept.
std::string request_path(const char* uri) {
  std::string_view u = uri ? uri : "";
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return "/";
  auto slash = u.find_first_of("/?#", sep + 3);
  return slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

void finish_request(WebKitURISchemeRequest* request, asset_response r) {
  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The GBytes points into the vector without copying it, and its free function deletes the vector
  // when the last reference goes.
  auto* body = new std::vector<std::uint8_t>(std::move(r.body));
  const gint64 size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so this one can go now. In the same way the
  // request keeps what it needs of the response and stream, and the two unrefs at the end give up
  // only this function's share.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                        reason_phrase(r.status));
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// g_unix_signal_add runs on_terminate from the main loop and not inside the signal handler itself,
// which is why it may call GTK. A signal that arrives before the loop runs is acted on once it
// does.
engine::engine() {
  // A polite close: SIGTERM and SIGINT close the windows as the close button would.
  for (int sig : {SIGTERM, SIGINT})
    signal_sources_.push_back(g_unix_signal_add(sig, on_terminate, this));
}

// Made on the first call and owned by the engine until its destructor; callers borrow the pointer
// and must not unref it.
JSCContext* engine::reply_context() {
  if (!reply_context_) reply_context_ = jsc_context_new();
  return reply_context_;
}

// The signal sources carry a pointer to this engine, so they are removed before anything else is
// released. Their ids are still valid here because on_terminate never removes its own source.
engine::~engine() {
  for (guint id : signal_sources_) g_source_remove(id);
  if (reply_context_) g_object_unref(reply_context_);
  if (loop_) g_main_loop_unref(loop_);
}

void engine::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* e = static_cast<engine*>(self);
  asset_response r;
  // WebKit calls this from C code, through which no C++ exception may pass. Whatever the host
  // throws becomes an empty 500, and so does a request without a host, so the request is finished
  // in each case.
  try {
    std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
    r = e->host() ? e->host()->serve(path) : asset_response{500, "text/plain", {}};
  } catch (...) {
    r = {500, "text/plain", {}};
  }
  finish_request(request, std::move(r));
}

// The first window decides for all: its incognito flag, proxy and directories shape the context,
// and later calls return that context without looking at their options.
WebKitWebContext* engine::context_for(const webview_options& options) {
  if (context_) return context_;
  const window_record& rec = *options.record;
  // An ephemeral manager keeps site data in memory and writes none to disk. The other one takes
  // property names and values in pairs, and the closing nullptr ends that list.
  WebKitWebsiteDataManager* data =
      rec.incognito ? webkit_website_data_manager_new_ephemeral()
                    : webkit_website_data_manager_new(
                          "base-data-directory", options.data_dir.c_str(), "base-cache-directory",
                          options.cache_dir.c_str(), nullptr);
  if (rec.proxy_url) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(rec.proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // WebKit keeps cookies in memory unless given a file, so a normal profile names one in its data
  // directory. An incognito context is left without one, so its cookies end with it.
  if (!rec.incognito) {
    std::string cookies = (options.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);

  // The scheme's name is a string_view, which promises no terminating zero; the copy provides one
  // for the C calls below.
  std::string s(builtin_scheme_name);
  // The scheme has to be registered before a page loads from it, which holds because
  // open_window_impl gets its context here first. The callback keeps a plain pointer to the
  // engine, so the engine must outlive the requests.
  webkit_web_context_register_uri_scheme(context_, s.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages of the built-in scheme then count as a secure context, as https pages do, and the next
  // call lets cross-origin requests to the scheme take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  // Keeps remote pages from framing or navigating to the built-in origin.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, s.c_str());
  return context_;
}

// Takes one page call as a JSON text with the sender's frame and a body, and hands it to the host
// with a function for the answer. Returning TRUE tells WebKit that the reply is dealt with here,
// even when it comes later.
gboolean engine::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<window_entry*>(data);
  auto* self = static_cast<engine*>(g_object_get_data(G_OBJECT(entry->webview), "shell-engine"));
  // WebKit's own reference lasts only for this signal, while the host may answer later. The one
  // taken here is given up by respond, so an answer that never comes would keep the reply alive.
  webkit_script_message_reply_ref(reply);
  // Replies may come later, from the event loop; they share one long-lived context, since
  // creating and dropping a JavaScriptCore context per reply tears down a whole VM each time.
  JSCContext* ctx = self ? self->reply_context() : nullptr;
  // The lambda captures the reply and the context but not the window entry, so an answer may
  // arrive after the window has closed. It borrows the context from the engine and must not run
  // once the engine is gone.
  auto respond = [reply, ctx](std::string text) {
    if (ctx) {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, "no engine");
    }
    webkit_script_message_reply_unref(reply);
  };
  try {
    // A value that is not a string leaves raw null. That is parsed as empty text, fails, and ends
    // in the "invalid message" reply.
    gstring raw(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    // With exceptions turned off, a parse error yields a discarded value, which is not an object.
    // The tests below depend on their order: each key is looked up only after its parent is known
    // to be an object, and a missing key reads as null and fails its type test.
    auto frame = nlohmann::json::parse(raw ? raw.get() : "", nullptr, false);
    // The envelope comes from our own isolated-world script; anything else is dropped.
    if (!frame.is_object() || !frame["frame"].is_object() || !frame["body"].is_string() ||
        !frame["frame"]["origin"].is_string() || !frame["frame"]["url"].is_string() || !self ||
        !self->host()) {
      respond(R"({"ok":false,"error":"invalid message"})");
      return TRUE;
    }
    self->host()->on_message(entry->label, frame["frame"]["origin"].get<std::string>(),
                             frame["frame"]["url"].get<std::string>(),
                             frame["body"].get_ref<const std::string&>(), respond);
  } catch (...) {
    respond(R"({"ok":false,"error":"internal error"})");
  }
  return TRUE;
}

// A committed load means the window's page is a new one; what the old page set up goes with it.
void engine::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  // The event also fires when a load starts, redirects and finishes. Acting on those would drop
  // the page's state while the old page is still shown, or drop what the new page has already set
  // up.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* entry = static_cast<window_entry*>(data);
  auto* self = static_cast<engine*>(g_object_get_data(G_OBJECT(webview), "shell-engine"));
  if (self && self->host()) self->host()->on_page_replaced(entry->label);
}

// GTK passes only the widget, so the entry is found by comparing pointers. The host hears of it
// before the erase, because the label it is given lives in the map's node; the erase then frees
// the entry, and the loop must be left as its iterator is no longer valid.
void engine::on_destroy(GtkWidget* widget, gpointer self) {
  auto* e = static_cast<engine*>(self);
  for (auto it = e->windows_.begin(); it != e->windows_.end(); ++it) {
    if (it->second->window == widget) {
      if (e->host()) e->host()->on_page_replaced(it->first);
      e->windows_.erase(it);
      break;
    }
  }
  // The last window's end is the program's end: run_impl returns once this stops the loop. Before
  // run_impl there is no loop to stop.
  if (e->windows_.empty() && e->loop_) g_main_loop_quit(e->loop_);
}

gboolean engine::on_terminate(gpointer self) {
  auto* e = static_cast<engine*>(self);
  // The widgets are collected first because on_destroy erases from windows_; a window destroyed
  // during a walk over the map would invalidate the iterator.
  std::vector<GtkWidget*> open;
  for (auto& [label, w] : e->windows_) open.push_back(w->window);
  for (GtkWidget* w : open) gtk_window_close(GTK_WINDOW(w));
  // With no window open, no on_destroy will come to stop the loop, so it is stopped here.
  if (open.empty() && e->loop_) g_main_loop_quit(e->loop_);
  // Keeps the source installed, so a second signal is handled too and the destructor still has a
  // valid id to remove.
  return G_SOURCE_CONTINUE;
}

// Returning TRUE keeps the key from the page; FALSE lets it through, as for a window without zoom
// hotkeys, a key without Ctrl or an unlisted key.
gboolean engine::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<window_entry*>(data);
  if (!entry->zoom_hotkeys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(entry->webview);
  switch (event->keyval) {
    case GDK_KEY_plus:
    // On many layouts plus is Shift with the equals key, so Ctrl with the bare key zooms in as
    // well. Steps multiply: two presses take 1.0 to 1.21, and two of minus lead back to 1.0, give
    // or take rounding.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom *= 1.1;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoom /= 1.1;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoom = 1.0;
      break;
    default:
      return FALSE;
  }
  webkit_web_view_set_zoom_level(entry->webview, zoom);
  return TRUE;
}

// Builds the window in the order its parts need: context, scripts and message handler, web view,
// top-level window, signals, then the first load. options.record must not be null. A label already
// in use is refused before anything is created.
result<void> engine::open_window_impl(const webview_options& options) {
  const window_record& rec = *options.record;
  if (windows_.count(rec.label))
    return fail(errc::startup, "a window labelled \"" + rec.label + "\" already exists");
  auto entry = std::make_unique<window_entry>();
  entry->label = rec.label;
  entry->always_on_top = rec.always_on_top;
  entry->zoom_hotkeys = rec.zoom_hotkeys_enabled;

  WebKitWebContext* ctx = context_for(options);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string world_script(bridge_world_script);
  // The bridge runs in its private world, in all frames and at document start, so it is in place
  // before the page's own scripts run. The page scripts added after it run in the page's own
  // world.
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge);
  webkit_user_script_unref(bridge);
  for (std::string_view text : options.page_scripts) {
    // WebKit wants zero-terminated text, which a string_view does not promise, hence the copy.
    std::string source(text);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Registering the handler for the private world leaves page scripts without access to it. The
  // signal is connected just after; no message can be missed, as no page has been loaded yet.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, bridge_handler,
                                                                         bridge_world);
  std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
  // The handlers get a plain pointer to the entry. It stays valid when the unique_ptr moves into
  // windows_ below, since the entry itself does not move.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), entry.get());

  auto* webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  entry->webview = webview;
  // on_message and on_load_changed find the engine through this key, so it must be set before the
  // first load; without it, page calls are answered as invalid.
  g_object_set_data(G_OBJECT(webview), "shell-engine", this);

  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_enable_javascript(settings, !rec.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, rec.devtools.value_or(false));
  if (rec.user_agent) webkit_settings_set_user_agent(settings, rec.user_agent->c_str());
  if (rec.background_color) {
    // The colour is packed as red, green, blue, alpha from the highest byte down: 0x336699ff gives
    // 0.2, 0.4, 0.6 and an alpha of 1.0.
    std::uint32_t c = *rec.background_color;
    GdkRGBA rgba{((c >> 24) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                 (c & 0xff) / 255.0};
    webkit_web_view_set_background_color(webview, &rgba);
  }
  // The web view registers itself as a drop target; removing that keeps files dropped on the
  // window from reaching the page.
  if (!rec.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(webview));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, rec.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(std::lround(rec.width)),
                              static_cast<int>(std::lround(rec.height)));
  gtk_window_set_resizable(w, rec.resizable);
  gtk_window_set_decorated(w, rec.decorations);
  gtk_window_set_deletable(w, rec.closable);
  gtk_window_set_keep_above(w, rec.always_on_top);
  gtk_window_set_keep_below(w, rec.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, rec.skip_taskbar);
  gtk_window_set_accept_focus(w, rec.focusable);
  gtk_window_set_focus_on_map(w, rec.focus);
  if (rec.visible_on_all_workspaces) gtk_window_stick(w);
  if (rec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // A position needs both coordinates; one alone is ignored and placement is left to the window
  // manager or to the centring above.
  if (rec.x && rec.y)
    gtk_window_move(w, static_cast<int>(std::lround(*rec.x)),
                    static_cast<int>(std::lround(*rec.y)));
  GdkGeometry hints{};
  int mask = 0;
  // GTK takes the limits in pairs, so a missing half gets a value that does not restrict: 0 here,
  // and G_MAXSHORT for the maximum. A minimum width of 400 alone becomes 400 by 0.
  if (rec.min_width || rec.min_height) {
    hints.min_width = static_cast<int>(rec.min_width.value_or(0));
    hints.min_height = static_cast<int>(rec.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (rec.max_width || rec.max_height) {
    hints.max_width = static_cast<int>(rec.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(rec.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  // This setting belongs to the whole program, not to the window: the last window opened with a
  // theme decides for all, and window_impl reports the same value for each.
  if (rec.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *rec.theme == theme::dark, nullptr);
  }
  // Transparency needs three things together: a visual with alpha, set before the window is
  // realized, no background painted by GTK, and a clear web view. The clear colour is set after
  // the record's background colour and so replaces it.
  if (rec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview, &clear);
  }
  // A pixel takes four bytes, so a 32 by 32 icon must hold exactly 4096; otherwise the pixbuf
  // would read past the buffer or show a skewed picture. Widening to size_t keeps the product from
  // wrapping, and the width test leaves out an empty icon, whose sizes would match as 0.
  if (options.icon.rgba.size() == std::size_t{options.icon.width} * options.icon.height * 4 &&
      options.icon.width > 0) {
    // The pixels are not copied: the icon refers to the caller's buffer, which must stay unchanged
    // for as long as the window keeps the icon.
    GBytes* bytes = g_bytes_new_static(options.icon.rgba.data(), options.icon.rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon.width),
        static_cast<int>(options.icon.height), static_cast<int>(options.icon.width * 4));
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), entry.get());
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  if (rec.maximized) gtk_window_maximize(w);
  if (rec.fullscreen) gtk_window_fullscreen(w);

  webkit_web_view_load_uri(webview, builtin_url(rec.url).c_str());
  if (rec.visible) {
    gtk_widget_show_all(window);
    if (rec.focus) gtk_window_present(w);
  } else {
    // The web view is marked visible inside its hidden window, so showing the window alone is
    // enough later on.
    gtk_widget_show(GTK_WIDGET(webview));
  }
  gtk_widget_grab_focus(GTK_WIDGET(webview));
  windows_.emplace(rec.label, std::move(entry));
  return {};
}

int engine::run_impl() {
  // With no windows nothing would ever stop the loop through on_destroy, so it is not started.
  if (windows_.empty()) return 0;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return 0;
}

// Does nothing until run_impl has made the loop; a call before that is not remembered.
void engine::quit_impl() {
  if (loop_) g_main_loop_quit(loop_);
}

window_entry* engine::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Reads the state from GTK at each call, apart from always_on_top, which GTK 3 offers no getter
// for and which is the value from the window's record.
std::optional<window_state> engine::window_impl(std::string_view label) {
  window_entry* e = find(label);
  if (!e) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(e->window);
  window_state s;
  s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  int scale = gtk_widget_get_scale_factor(e->window);
  s.scale_factor = scale;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  GdkWindow* gdk = gtk_widget_get_window(e->window);
  // A realized window has a GdkWindow, which knows the content's true origin and size. Before that
  // GTK's own figures stand, inner and outer come out the same, and minimized and fullscreen read
  // as false.
  if (gdk) {
    gdk_window_get_origin(gdk, &x, &y);
    width = gdk_window_get_width(gdk);
    height = gdk_window_get_height(gdk);
  }
  s.inner = scaled({x, y, width, height}, scale);
  GdkRectangle frame{x, y, width, height};
  // The frame extents add the window manager's title bar and borders, which makes outer differ
  // from inner.
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  s.outer = scaled(frame, scale);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  s.focused = gtk_window_is_active(w);
  s.maximized = gtk_window_is_maximized(w);
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(e->window);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  s.closable = gtk_window_get_deletable(w);
  s.always_on_top = e->always_on_top;
  s.enabled = gtk_widget_get_sensitive(e->window);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.current_theme = dark ? theme::dark : theme::light;
  return s;
}

std::vector<std::string> engine::window_labels_impl() {
  std::vector<std::string> labels;
  for (auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::vector<monitor_info> engine::monitors_impl() {
  std::vector<monitor_info> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    out.push_back(describe(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<monitor_info> engine::primary_monitor_impl() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // The desktop may have no primary monitor configured; the first one then stands in, and the
  // result is empty only when there is none at all.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<monitor_info> engine::monitor_of_impl(std::string_view label) {
  window_entry* e = find(label);
  // A window that has not been realized is on no monitor yet, so it gives an empty result, as an
  // unknown label does.
  GdkWindow* gdk = e ? gtk_widget_get_window(e->window) : nullptr;
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<std::pair<double, double>> engine::cursor_position_impl() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // The pointer's position is logical, and the factor is that of the monitor beneath it: 500,300
  // on a monitor of scale 2 becomes 1000,600.
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return std::pair<double, double>{x * scale, y * scale};
}

result<void> engine::toggle_maximize_impl(std::string_view label) {
  window_entry* e = find(label);
  if (!e) return fail(errc::not_found, "window not found");
  GtkWindow* w = GTK_WINDOW(e->window);
  // A window of fixed size is left as it is and the call still succeeds, so a double click on a
  // custom title bar, for instance, raises no error.
  if (!gtk_window_get_resizable(w)) return {};
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return {};
}

result<void> engine::toggle_devtools_impl(std::string_view label) {
  window_entry* e = find(label);
  if (!e) return fail(errc::not_found, "window not found");
  WebKitSettings* settings = webkit_web_view_get_settings(e->webview);
  // The setting was fixed from the window's record when it opened, so a page cannot gain the
  // inspector by asking for it.
  if (!webkit_settings_get_enable_developer_extras(settings))
    return fail(errc::not_allowed, "developer tools are not enabled for this window");
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(e->webview);
  // The inspector has a web view of its own only while it is open, which serves here as the test
  // for open or closed.
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  return {};
}

void engine::push_to_pages_impl(std::string_view label, std::string_view message) {
  window_entry* e = find(label);
  if (!e) return;
  // Dumping the message as JSON makes it a quoted and escaped JavaScript string, so its text
  // cannot end the argument and run as code: a quote inside becomes \". The replace handler swaps
  // invalid UTF-8 for a replacement character, where the default would throw.
  std::string script = "window.__movra_push(" +
                       nlohmann::json(std::string(message))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ")";
  // Runs in the bridge's private world, where the receiving function is looked up; -1 means the
  // script is zero-terminated. Without a callback, the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(e->webview, script.c_str(), -1, bridge_world, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::optional<std::filesystem::path> engine::known_folder_impl(std::string_view name) {
  // GLib returns null for a user folder that is not configured, and building a path from null is
  // undefined, so that case becomes an empty result.
  auto special = [](GUserDirectory d) -> std::optional<std::filesystem::path> {
    const char* p = g_get_user_special_dir(d);
    if (!p) return std::nullopt;
    return std::filesystem::path(p);
  };
  if (name == "local_data" || name == "data") return std::filesystem::path(g_get_user_data_dir());
  if (name == "cache") return std::filesystem::path(g_get_user_cache_dir());
  if (name == "config") return std::filesystem::path(g_get_user_config_dir());
  if (name == "home") return std::filesystem::path(g_get_home_dir());
  if (name == "temp") return std::filesystem::path(g_get_tmp_dir());
  if (name == "runtime") return std::filesystem::path(g_get_user_runtime_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "resource" || name == "executable") {
    std::error_code ec;
    // The link names the running binary itself, whatever the working directory or the command used
    // to start it. The error_code form reports a failed read without throwing, and the folder is
    // then unknown.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }
  return std::nullopt;
}

}  // namespace wkg
}  // namespace shell
