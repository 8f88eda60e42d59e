#include "shell/gtk/wkg_paste.hh"

#include <string_view>

namespace shell::wkg {

extern const std::string_view paste_image_script;

namespace {

// The private world in which js/paste_image.js runs, out of the page's reach.
constexpr const char* paste_world = "__movra_paste";

}  // namespace

struct paste_watch::held_key {
  std::weak_ptr<paste_watch*> watch;
  event_copy event;

  // The watch, or null when its window has gone.
  paste_watch* owner() const {
    auto alive = watch.lock();
    return alive ? *alive : nullptr;
  }
};

paste_watch::paste_watch(WebKitWebView* webview)
    : webview_(webview), self_(std::make_shared<paste_watch*>(this)) {}

paste_watch::~paste_watch() {
  *self_ = nullptr;
}

bool paste_watch::take(const GdkEventKey* event, bool pastes) {
  if (handed_back(event)) return false;
  if (pasting_ && !releasing_) {
    waiting_.emplace_back(gdk_event_copy(reinterpret_cast<const GdkEvent*>(event)));
    return true;
  }
  if (releasing_ || !pastes || event->type != GDK_KEY_PRESS) {
    let_go(event);
    return false;
  }
  pasting_ = true;
  auto key = std::make_unique<held_key>();
  key->watch = self_;
  key->event.reset(gdk_event_copy(reinterpret_cast<const GdkEvent*>(event)));
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(webview_), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, on_targets, key.release());
  return true;
}

// A few are enough: the engine hands an event back as soon as the page has seen it.
constexpr std::size_t remembered_key_events = 32;

void paste_watch::let_go(const GdkEventKey* event) {
  let_go_.push_back({event->time, event->hardware_keycode, event->type});
  if (let_go_.size() > remembered_key_events) let_go_.pop_front();
}

bool paste_watch::handed_back(const GdkEventKey* event) {
  const key_id id{event->time, event->hardware_keycode, event->type};
  for (auto it = let_go_.begin(); it != let_go_.end(); ++it) {
    if (*it != id) continue;
    let_go_.erase(it);
    return true;
  }
  return false;
}

void paste_watch::on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
  std::unique_ptr<held_key> key(static_cast<held_key*>(data));
  if (!key->owner()) return;
  if (!targets || !gtk_targets_include_image(targets, count, FALSE)) return release(std::move(key));
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; i < count; ++i) {
    if (targets[i] == png)
      return gtk_clipboard_request_contents(clipboard, png, on_png, key.release());
  }
  gtk_clipboard_request_image(clipboard, on_image, key.release());
}

void paste_watch::on_png(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  std::unique_ptr<held_key> key(static_cast<held_key*>(p));
  if (!key->owner()) return;
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) return release(std::move(key));
  hand_to_page(std::move(key), gtk_selection_data_get_data(data), static_cast<gsize>(length));
}

// Another format of image than PNG, as the toolkit reads it: sent on as PNG.
void paste_watch::on_image(GtkClipboard*, GdkPixbuf* image, gpointer p) {
  std::unique_ptr<held_key> key(static_cast<held_key*>(p));
  if (!key->owner()) return;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!image || !gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr))
    return release(std::move(key));
  gstring png(buffer);
  hand_to_page(std::move(key), reinterpret_cast<const guchar*>(png.get()), size);
}

void paste_watch::hand_to_page(std::unique_ptr<held_key> key, const guchar* png, gsize size) {
  paste_watch* watch = key->owner();
  if (size > max_pasted_image) return release(std::move(key));
  gstring data(g_base64_encode(png, size));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "data", "s", data.get());
  g_variant_dict_insert(&args, "type", "s", "image/png");
  g_variant_dict_insert(&args, "name", "s", "image.png");
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  // The key goes on once the script has run, so that its paste finds the image waiting.
  webkit_web_view_call_async_javascript_function(
      watch->webview_, paste_image_script.data(), static_cast<gssize>(paste_image_script.size()),
      arguments, paste_world, nullptr, nullptr, on_handed, key.release());
  g_variant_unref(arguments);
}

void paste_watch::on_handed(GObject* webview, GAsyncResult* result, gpointer p) {
  std::unique_ptr<held_key> key(static_cast<held_key*>(p));
  GError* error = nullptr;
  // A failure (the page went meanwhile) leaves the paste to the engine alone.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(webview), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  release(std::move(key));
}

void paste_watch::release(std::unique_ptr<held_key> key) {
  auto alive = key->watch.lock();
  if (!alive || !*alive) return;
  (*alive)->pasting_ = false;
  (*alive)->releasing_ = true;
  gtk_main_do_event(key->event.get());
  if (!*alive) return;  // the window went with the key
  (*alive)->releasing_ = false;
  (*alive)->release_waiting();
}

// Each waiting key goes on as if just pressed; one that pastes waits for the clipboard again, and
// the keys after it keep waiting behind it.
void paste_watch::release_waiting() {
  const std::weak_ptr<paste_watch*> watch = self_;
  while (!pasting_ && !waiting_.empty()) {
    event_copy event = std::move(waiting_.front());
    waiting_.pop_front();
    gtk_main_do_event(event.get());
    auto alive = watch.lock();
    if (!alive || !*alive) return;  // the window went with the key
  }
}

}  // namespace shell::wkg
