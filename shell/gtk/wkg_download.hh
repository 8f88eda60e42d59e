// Downloads on the GTK back end: no page writes a file unless the user chose where, in the
// platform's save dialog, and the window shows each download until it has ended.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/wkg_handles.hh"

namespace shell::wkg {

// The file name the save dialog proposes for a name that a page or server suggested: only its
// last path component, valid UTF-8 without control, format (bidirectional overrides, zero-width)
// or separator characters, without leading dots (no hidden files) or surrounding blanks, short
// enough for the file system (extension kept); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// Asks the user where each download of a web context goes and shows it in its window.
//   - Each download opens a save dialog (GtkFileChooserNative, so a desktop portal can serve
//     it) over the page's window, in the user's download folder (or home), proposing
//     download_file_name(suggested).
//   - Cancelling writes nothing. An existing file is replaced only after the dialog's own
//     overwrite confirmation.
//   - One dialog at a time: a download that starts while one is open is cancelled unasked.
//   - While a download runs its window shows its name and progress, then that it was saved or
//     why it failed, for a few seconds.
class download_manager {
 public:
  explicit download_manager(WebKitWebContext* context);
  ~download_manager();
  download_manager(const download_manager&) = delete;
  download_manager& operator=(const download_manager&) = delete;

  // Wraps a window's web view in the layer that shows downloads; returns the widget to put in
  // the window in its place.
  GtkWidget* wrap(WebKitWebView* webview);

  struct transfer;
  struct dialog;

 private:
  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer anchor);
  static void on_response(GtkNativeDialog* chooser, gint response, gpointer self);
  static void on_progress(WebKitDownload* download, GParamSpec*, gpointer row);
  static void on_finished(WebKitDownload* download, gpointer row);
  static void on_failed(WebKitDownload* download, GError* error, gpointer row);
  static gboolean on_shown_enough(gpointer row);

  void ask(WebKitDownload* download, const std::string& name);
  void show_row(WebKitDownload* download, const std::string& name);
  void end_row(transfer& row, const std::string& text);

  // Handlers on downloads are tied to this object: they go when it goes with the manager.
  ref<GObject> anchor_;
  signal_connection started_;
  std::unique_ptr<dialog> dialog_;
  std::vector<std::unique_ptr<transfer>> rows_;
};

}  // namespace shell::wkg
