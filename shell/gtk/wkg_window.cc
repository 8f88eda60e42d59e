// A window from its record: the web view with its settings, the top-level window, its icon, its
// signals and its first load (first_load.cc); then the window's state and actions for the page
// services.
#include <cmath>

#include "shell/gtk/wkg.hh"
#include "shell/gtk/wkg_first_load.hh"
#include "shell/platform/render_node.hh"

namespace shell::wkg {
namespace {

physical_rect scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
          static_cast<std::uint32_t>(r.height * scale)};
}

GdkRGBA to_rgba(std::uint32_t c) {
  return {((c >> 24) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
          (c & 0xff) / 255.0};
}

void apply_settings(WebKitWebView* webview, const window_record& rec) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_enable_javascript(settings, !rec.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, rec.devtools.value_or(false));
  if (rec.user_agent) webkit_settings_set_user_agent(settings, rec.user_agent->c_str());
  // Calls: camera, microphone and screen capture (getDisplayMedia, through the desktop portal
  // where there is one) and peer connections. Each capture asks the user first
  // (wkg_permissions.hh).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, rec.mock_capture_devices);
  // Without a GPU the engine's compositing draws every frame of the page whole with a GL that
  // runs on the CPU, and the window then takes each frame whole; painting only what changed
  // costs a fraction of that in CPU, memory and the X server's work (docs/figures.md).
  if (!platform::has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (rec.background_color) {
    GdkRGBA rgba = to_rgba(*rec.background_color);
    webkit_web_view_set_background_color(webview, &rgba);
  }
}

void apply_geometry(GtkWindow* w, const window_record& rec) {
  gtk_window_set_default_size(w, static_cast<int>(std::lround(rec.width)),
                              static_cast<int>(std::lround(rec.height)));
  if (rec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (rec.x && rec.y)
    gtk_window_move(w, static_cast<int>(std::lround(*rec.x)),
                    static_cast<int>(std::lround(*rec.y)));
  GdkGeometry hints{};
  int mask = 0;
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
}

// The top-level window as its record describes it, holding `content` (the web view, as
// wrapped), not yet shown.
GtkWidget* make_toplevel(const window_record& rec, WebKitWebView* webview, GtkWidget* content) {
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(toplevel);
  gtk_window_set_title(w, rec.title.c_str());
  apply_geometry(w, rec);
  gtk_window_set_resizable(w, rec.resizable);
  gtk_window_set_decorated(w, rec.decorations);
  gtk_window_set_deletable(w, rec.closable);
  gtk_window_set_keep_above(w, rec.always_on_top);
  gtk_window_set_keep_below(w, rec.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, rec.skip_taskbar);
  gtk_window_set_accept_focus(w, rec.focusable);
  gtk_window_set_focus_on_map(w, rec.focus);
  if (rec.visible_on_all_workspaces) gtk_window_stick(w);
  if (rec.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *rec.theme == theme::dark, nullptr);
  }
  if (rec.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(toplevel)))
      gtk_widget_set_visual(toplevel, visual);
    gtk_widget_set_app_paintable(toplevel, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview, &clear);
  }
  gtk_container_add(GTK_CONTAINER(toplevel), content);
  if (rec.maximized) gtk_window_maximize(w);
  if (rec.fullscreen) gtk_window_fullscreen(w);
  return toplevel;
}

void apply_icon(GtkWindow* w, const rgba_icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = ref<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  gtk_window_set_icon(w, pixbuf.get());
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& w = *static_cast<window_entry*>(data);
  w.toplevel = nullptr;  // GTK is destroying it
  w.owner.forget(w);     // ends `w`
}

// A committed load means the window's page is a new one; what the old page set up goes with it.
// The first page past a start page that hands over starts the spell checker.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& w = *static_cast<window_entry*>(data);
  if (engine_host* host = w.owner.page_host()) host->on_page_replaced(w.label());
  const char* uri = webkit_web_view_get_uri(webview);
  if (uri && !w.owner.is_builtin(uri)) w.owner.start_spell_checking();
}

void connect_signals(window_entry& w) {
  w.signals.emplace_back(w.toplevel, "destroy", G_CALLBACK(on_destroy), &w);
  w.signals.emplace_back(w.webview, "load-changed", G_CALLBACK(on_load_changed), &w);
}

void show(window_entry& w, const window_record& rec) {
  if (rec.visible) {
    gtk_widget_show_all(w.toplevel);
    if (rec.focus) gtk_window_present(GTK_WINDOW(w.toplevel));
  } else {
    gtk_widget_show(GTK_WIDGET(w.webview));
  }
  gtk_widget_grab_focus(GTK_WIDGET(w.webview));
}

}  // namespace

window_entry::~window_entry() {
  signals.clear();  // nothing of this window's may run while it goes
  signals_from_page.reset();
  drags.reset();
  prompts.reset();  // refuses what the page still waits for
  recovery.reset();
  notifications.reset();
  if (toplevel) gtk_widget_destroy(toplevel);
}

result<void> engine::open_window_impl(const webview_options& options) {
  const window_record& rec = *options.record;
  auto made = std::make_unique<window_entry>(*this, rec.label);
  window_entry* w = made.get();
  w->always_on_top = rec.always_on_top;

  WebKitWebContext* ctx = web_context(options);
  w->content = content_manager(options, *w);
  // Media may start with sound without a gesture, as in an installed app: a chat page's sounds
  // come while the user is elsewhere.
  auto policies = ref<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  w->webview =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   w->content.get(), "website-policies", policies.get(), nullptr));
  apply_settings(w->webview, rec);
  webkit_web_view_set_zoom_level(w->webview, options.zoom);
  w->keys = std::make_unique<browser_keys>(w->webview, rec.zoom_hotkeys_enabled,
                                           [this] { open_settings(); });
  w->settings_item = std::make_unique<settings_menu_item>(w->webview, [this] { open_settings(); });
  w->toplevel = make_toplevel(rec, w->webview, w->keys->wrap(downloads_->wrap(w->webview)));
  w->place = std::make_unique<window_place_tracker>(GTK_WINDOW(w->toplevel), rec, options.place);
  w->fullscreen = std::make_unique<fullscreen_close>(GTK_WINDOW(w->toplevel), w->webview);
  apply_icon(GTK_WINDOW(w->toplevel), options.icon);
  connect_signals(*w);
  watch_closing(*w);
  if (rec.drag_drop_enabled) w->drags = std::make_unique<drag_watch>(*w);
  w->prompts =
      std::make_unique<permission_prompts>(*permissions_, GTK_WINDOW(w->toplevel), w->webview);
  w->notifications = std::make_unique<window_notifications>(GTK_WINDOW(w->toplevel), w->webview);
  w->signals_from_page = std::make_unique<page_signals>(*w);
  // Before the first load's own policy handlers, so that its navigation rule comes first.
  const std::string origin = builtin_origin();
  w->recovery = std::make_unique<page_recovery>(GTK_WINDOW(w->toplevel), w->webview, origin,
                                                builtin_url(rec.url), builtin_url("stopped.html"));

  if (auto adopted = adopt_window(std::move(made)); !adopted)
    return unexpected<error>(std::move(adopted).error());
  if (main_label_.empty()) {
    main_label_ = rec.label;
    if (!tray_) set_tray(std::make_unique<status_tray>(*this, options.icon));
  }

  prepare_first_paint(w->toplevel, w->webview, rec, origin);
  w->start_url = builtin_url(rec.url);
  first_load load{w->start_url, origin, std::nullopt};
  if (engine_host* host = page_host()) {
    asset_response start = host->serve("/" + rec.url);
    if (start.status == 200 && start.content_type.rfind("text/html", 0) == 0)
      load.hand_off = refresh_target(
          std::string_view(reinterpret_cast<const char*>(start.body.data()), start.body.size()));
  }
  start_first_load(w->webview, load);
  if (!load.hand_off) start_spell_checking();
  show(*w, rec);
  return {};
}

window_state engine::window_impl(window_base& base) {
  auto& e = static_cast<window_entry&>(base);
  GtkWindow* w = GTK_WINDOW(e.toplevel);
  window_state s;
  s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  int scale = gtk_widget_get_scale_factor(e.toplevel);
  s.scale_factor = scale;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  GdkWindow* gdk = gtk_widget_get_window(e.toplevel);
  if (gdk) {
    gdk_window_get_origin(gdk, &x, &y);
    width = gdk_window_get_width(gdk);
    height = gdk_window_get_height(gdk);
  }
  s.inner = scaled({x, y, width, height}, scale);
  GdkRectangle frame{x, y, width, height};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  s.outer = scaled(frame, scale);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  s.focused = gtk_window_is_active(w);
  s.maximized = gtk_window_is_maximized(w);
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(e.toplevel);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  s.closable = gtk_window_get_deletable(w);
  s.always_on_top = e.always_on_top;
  s.enabled = gtk_widget_get_sensitive(e.toplevel);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.current_theme = dark ? theme::dark : theme::light;
  return s;
}

result<void> engine::toggle_maximize_impl(window_base& base) {
  GtkWindow* w = GTK_WINDOW(static_cast<window_entry&>(base).toplevel);
  if (!gtk_window_get_resizable(w)) return {};
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return {};
}

result<void> engine::set_zoom_impl(window_base& base, double zoom) {
  webkit_web_view_set_zoom_level(static_cast<window_entry&>(base).webview, zoom);
  return {};
}

result<void> engine::toggle_devtools_impl(window_base& base) {
  WebKitWebView* webview = static_cast<window_entry&>(base).webview;
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (!webkit_settings_get_enable_developer_extras(settings))
    return fail(errc::not_allowed, "developer tools are not enabled for this window");
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview);
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  return {};
}

}  // namespace shell::wkg
