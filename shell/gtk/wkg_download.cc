/*
 * Lets the user decide where downloads of a web context go, and reports on them in rows over the
 * page. A started download gets a decide-destination handler, which opens a save dialog; the
 * answer either cancels the download or sets its destination and adds a row. Progress updates the
 * row, the end rewrites it, and a timer removes it. While dialog_ is set a question is open; rows_
 * owns the transfers whose addresses the row signals and the timer carry.
 */
#include "shell/gtk/wkg_download.hh"

#include <algorithm>
#include <cmath>

namespace shell::wkg {
namespace {

constexpr const char* rows_key = "movra-download-rows";
constexpr const char* manager_key = "movra-download-manager";
// NAME_MAX of the common Linux file systems is 255 bytes; the engine writes a download into
// "<name>.wkdownload" first, and a name too long for that fails.
constexpr std::size_t max_name_bytes = 255 - sizeof(".wkdownload") + 1;
// Counts the dot. The limit above is 255 - 12 + 1 = 244, as sizeof includes the closing NUL, so at
// least 212 bytes remain for the rest of a shortened name.
constexpr std::size_t max_extension_bytes = 32;
constexpr guint shown_after_end_seconds = 6;

// True for characters that could make a name read differently from what it is: with U+202E (a
// format character) before "fdp.exe", the end of the name would display as "exe.pdf".
bool dropped(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SURROGATE:
      return true;
    default:
      return false;
  }
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // The text is longer than `bytes`, so text[end] is in range. If it is a continuation byte the
  // cut would split a character, and the end moves back: "aé" (3 bytes) cut to 2 gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The name the file was really saved under, which the user may have changed in the dialog. Empty
// without a destination; on_finished() then falls back to the proposed name.
std::string destination_name(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  if (!uri) return {};
  gstring path(g_filename_from_uri(uri, nullptr, nullptr));
  gstring base(g_path_get_basename(path ? path.get() : uri));
  gstring shown(g_filename_display_name(base.get()));
  return shown.get();
}

// A provider added to a widget's own style context applies to that widget alone, so a plain "box"
// selector does not restyle other boxes.
void apply_css(GtkWidget* widget, const char* css) {
  auto provider = ref<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::string bytes;
  // NUL bytes go before the conversion, because its result is read as a C string.
  bytes.reserve(suggested.size());
  for (char c : suggested)
    if (c != '\0') bytes.push_back(c);
  gstring valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  std::string_view text(valid.get());
  // Both kinds of slash count as separators. A name that ends in one leaves nothing here and
  // becomes "download".
  if (auto slash = text.find_last_of("/\\"); slash != std::string_view::npos)
    text.remove_prefix(slash + 1);

  std::string name;
  // Stepping by whole characters relies on the text having been made valid UTF-8 above.
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (dropped(c)) continue;
    char utf8[6];
    name.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
  }

  // No hidden files and no "." or "..": leading dots and blanks go, trailing blanks too.
  auto blank_or_dot = [](std::string_view s) {
    gunichar c = g_utf8_get_char(s.data());
    return c == '.' || g_unichar_isspace(c);
  };
  // Runs after the filter, so that an invisible character cannot shield a dot: U+200B followed by
  // ".profile" has become ".profile" by now and ends as "profile".
  while (!name.empty() && blank_or_dot(name))
    name.erase(0, static_cast<std::size_t>(g_utf8_next_char(name.data()) - name.data()));
  // Only blanks go at this end: "notes. " becomes "notes.". The loop cannot empty the name, as its
  // first character is known not to be blank.
  while (!name.empty()) {
    const char* last = g_utf8_find_prev_char(name.data(), name.data() + name.size());
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    name.resize(static_cast<std::size_t>(last - name.data()));
  }
  if (name.empty()) return "download";

  // Sizes are in bytes. 300 letters and ".pdf" make 304, so the first 240 bytes are kept and
  // ".pdf" is put back, 244 in all. As the whole exceeds the limit, the prefix ends before the
  // extension starts.
  if (name.size() > max_name_bytes) {
    std::string_view whole(name);
    std::string_view extension;
    if (auto dot = whole.rfind('.');
        dot != std::string_view::npos && dot > 0 && whole.size() - dot <= max_extension_bytes)
      extension = whole.substr(dot);
    name =
        std::string(utf8_prefix(whole, max_name_bytes - extension.size())) + std::string(extension);
  }
  return name;
}

// One download that the user accepted, shown as a row in its window until a while after it ends.
struct download_manager::transfer {
  download_manager* owner = nullptr;
  ref<WebKitDownload> download;
  ref<GtkWidget> row;  // a reference of its own: the window may go first
  // The three widgets belong to the row; they stay null when the download has no web view to show
  // it in, and `label` is what the handlers test for that.
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* cancel = nullptr;
  std::string name;
  std::vector<signal_connection> signals;
  source removal;
  bool ended = false;

  // The signals go first, since their handlers point at this object. The download reference is
  // released after this body, so the Cancel button, which has only a bare pointer to it, is
  // destroyed before.
  ~transfer() {
    signals.clear();
    if (row) gtk_widget_destroy(row.get());
  }
};

// The one save dialog that may be open, and the download waiting for its answer.
struct download_manager::dialog {
  ref<GtkFileChooserNative> chooser;
  ref<WebKitDownload> download;
  signal_connection response;
  std::string name;

  // Dropping the reference would not close a native dialog; it has to be destroyed explicitly.
  // Disconnecting first keeps on_response() from being called during that.
  ~dialog() {
    response.disconnect();
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  }
};

download_manager::download_manager(WebKitWebContext* context)
    : anchor_(ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)))),
      started_(context, "download-started", G_CALLBACK(on_started), this) {
  // Download handlers receive the anchor, not the manager, and on_decide() finds the manager
  // through this entry.
  g_object_set_data(anchor_.get(), manager_key, this);
}

// No new download may come in while the rest is taken down. The download still waiting for an
// answer is cancelled, as nobody could give it a destination any more; those with a row lose only
// the row and its handlers.
download_manager::~download_manager() {
  started_.disconnect();
  if (dialog_) webkit_download_cancel(dialog_->download.get());
  dialog_.reset();
  rows_.clear();
}

GtkWidget* download_manager::wrap(WebKitWebView* webview) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview));
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_halign(rows, GTK_ALIGN_END);
  gtk_widget_set_valign(rows, GTK_ALIGN_END);
  gtk_widget_set_margin_end(rows, 12);
  gtk_widget_set_margin_bottom(rows, 12);
  // A show_all on the window must not reveal the empty box; show_row() shows it with the first
  // row.
  gtk_widget_set_no_show_all(rows, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), rows);
  g_object_set_data(G_OBJECT(webview), rows_key, rows);
  gtk_widget_show(overlay);
  return overlay;
}

void download_manager::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // Connected through the anchor object, so GLib drops the handler when the anchor is finalized,
  // even if the download lives longer.
  g_signal_connect_object(download, "decide-destination", G_CALLBACK(on_decide),
                          static_cast<download_manager*>(self)->anchor_.get(), GConnectFlags{});
}

gboolean download_manager::on_decide(WebKitDownload* download, gchar* suggested, gpointer anchor) {
  auto* m = static_cast<download_manager*>(g_object_get_data(G_OBJECT(anchor), manager_key));
  try {
    if (!m || m->dialog_) {
      // One question at a time: a page cannot pile dialogs on the user.
      webkit_download_cancel(download);
      return TRUE;
    }
    m->ask(download, download_file_name(suggested ? suggested : ""));
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;  // the destination follows from the dialog's answer
}

void download_manager::ask(WebKitDownload* download, const std::string& name) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;

  auto d = std::make_unique<dialog>();
  d->chooser = ref<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  d->download = ref<WebKitDownload>::adopt(WEBKIT_DOWNLOAD(g_object_ref(download)));
  d->name = name;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, folder);
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  d->response = signal_connection(chooser, "response", G_CALLBACK(on_response), this);
  // Stored before the dialog is shown: on_response() takes it from here, and on_decide() refuses
  // other downloads while it is set.
  dialog_ = std::move(d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void download_manager::on_response(GtkNativeDialog*, gint response, gpointer self) {
  auto* m = static_cast<download_manager*>(self);
  // Taking the dialog out frees the place for the next download's question. The local owner keeps
  // the download alive to the end of this call and then destroys the chooser.
  std::unique_ptr<dialog> d = std::move(m->dialog_);
  if (!d) return;
  WebKitDownload* download = d->download.get();
  try {
    auto file =
        ref<GFile>::adopt(response == GTK_RESPONSE_ACCEPT
                              ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d->chooser.get()))
                              : nullptr);
    if (!file) {
      webkit_download_cancel(download);
      return;
    }
    gstring uri(g_file_get_uri(file.get()));
    // The dialog asked before replacing a file that was there; a file that appears only later
    // is not replaced.
    webkit_download_set_allow_overwrite(download, g_file_query_exists(file.get(), nullptr));
    webkit_download_set_destination(download, uri.get());
    m->show_row(download, d->name);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

void download_manager::show_row(WebKitDownload* download, const std::string& name) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* rows =
      view ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), rows_key)) : nullptr;
  // A transfer is made even without a box of rows; it then has no widgets but goes through the
  // same end and removal.
  auto t = std::make_unique<transfer>();
  t->owner = this;
  t->download = ref<WebKitDownload>::adopt(WEBKIT_DOWNLOAD(g_object_ref(download)));
  t->name = name;
  if (rows) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    t->row = ref<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(row)));
    apply_css(row,
              "box { background-color: rgba(28, 28, 30, 0.94); color: #f2f2f2;"
              " border-radius: 6px; padding: 6px 10px; }");
    t->label = gtk_label_new(("Downloading " + name).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(t->label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(t->label), 40);
    t->bar = gtk_progress_bar_new();
    gtk_widget_set_valign(t->bar, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(t->bar, 120, -1);
    t->cancel = gtk_button_new_with_label("Cancel");
    // Swapped, so the download arrives as the first argument of webkit_download_cancel. The row
    // then changes through on_failed(), with the cancelled-by-user error.
    g_signal_connect_swapped(t->cancel, "clicked", G_CALLBACK(webkit_download_cancel), download);
    gtk_box_pack_start(GTK_BOX(row), t->label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), t->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), t->cancel, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(rows), row);
    gtk_widget_show_all(row);
    gtk_widget_show(rows);
  }
  // The handlers keep this address. It stays valid when rows_ grows, because the vector moves the
  // unique_ptr and not the transfer.
  transfer* r = t.get();
  r->signals.emplace_back(download, "notify::estimated-progress", G_CALLBACK(on_progress), r);
  r->signals.emplace_back(download, "finished", G_CALLBACK(on_finished), r);
  r->signals.emplace_back(download, "failed", G_CALLBACK(on_failed), r);
  rows_.push_back(std::move(t));
}

void download_manager::on_progress(WebKitDownload* download, GParamSpec*, gpointer data) {
  auto& t = *static_cast<transfer*>(data);
  if (!t.label || t.ended) return;
  try {
    WebKitURIResponse* response = webkit_download_get_response(download);
    // Without a known length there is no fraction to show, so the bar only pulses beside the bytes
    // received.
    const bool sized = response && webkit_uri_response_get_content_length(response) > 0;
    gstring received(g_format_size(webkit_download_get_received_data_length(download)));
    std::string text = "Downloading " + t.name + " \u2014 " + received.get();
    if (sized) {
      double fraction = std::clamp(webkit_download_get_estimated_progress(download), 0.0, 1.0);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(t.bar), fraction);
      // Rounded down, so that 0.999 reads 99 % and 100 % appears only at the full fraction.
      text += " (" + std::to_string(static_cast<int>(std::floor(fraction * 100))) + " %)";
    } else {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(t.bar));
    }
    gtk_label_set_text(GTK_LABEL(t.label), text.c_str());
  } catch (...) {
  }
}

void download_manager::on_finished(WebKitDownload* download, gpointer data) {
  auto& t = *static_cast<transfer*>(data);
  if (t.ended) return;  // "finished" also follows "failed"
  try {
    std::string saved = destination_name(download);
    t.owner->end_row(t, "Saved " + (saved.empty() ? t.name : saved));
  } catch (...) {
  }
}

// Sets `ended` through end_row(), which keeps the "finished" that follows from overwriting this
// text with "Saved".
void download_manager::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& t = *static_cast<transfer*>(data);
  try {
    const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                    WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    t.owner->end_row(t, cancelled
                            ? "Download of " + t.name + " cancelled"
                            : "Download of " + t.name + " failed: " +
                                  (error && error->message ? error->message : "unknown error"));
  } catch (...) {
  }
}

void download_manager::end_row(transfer& t, const std::string& text) {
  t.ended = true;
  if (t.label) {
    gtk_label_set_text(GTK_LABEL(t.label), text.c_str());
    gtk_widget_hide(t.bar);
    gtk_widget_hide(t.cancel);
  }
  // Started without a label too, since the timer is what takes the transfer out of rows_.
  t.removal = source(g_timeout_add_seconds(shown_after_end_seconds, on_shown_enough, &t));
}

gboolean download_manager::on_shown_enough(gpointer data) {
  auto* t = static_cast<transfer*>(data);
  // Removing the row removes this source while it runs, which GLib allows.
  download_manager* m = t->owner;
  // The box and the manager are read before the erase, which destroys the transfer; `t` must not
  // be used after it.
  GtkWidget* rows = t->row ? gtk_widget_get_parent(t->row.get()) : nullptr;
  std::erase_if(m->rows_, [t](const std::unique_ptr<transfer>& r) { return r.get() == t; });
  if (rows) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(rows));
    // An empty container gives a null list: the last row has gone, and the box hides until
    // show_row() needs it again.
    if (!children) gtk_widget_hide(rows);
    g_list_free(children);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace shell::wkg
