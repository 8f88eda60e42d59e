// GTK3 + WebKitGTK 4.1 back end.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "shell/core/detail/engine_base.hh"

namespace shell::wkg {

inline constexpr std::string_view builtin_scheme_name = "app";
inline constexpr std::string_view builtin_host_name = "localhost";
inline constexpr const char* bridge_world = "__movra_bridge";
inline constexpr const char* bridge_handler = "__movra_ipc";

struct window_entry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  bool always_on_top = false;
  bool zoom_hotkeys = false;
};

class engine final : public engine_base {
 public:
  engine();
  ~engine() override;

  std::string_view builtin_scheme() const override { return builtin_scheme_name; }
  std::string_view builtin_host() const override { return builtin_host_name; }

 protected:
  result<void> open_window_impl(const webview_options& options) override;
  int run_impl() override;
  void quit_impl() override;
  std::optional<window_state> window_impl(std::string_view label) override;
  std::vector<std::string> window_labels_impl() override;
  std::vector<monitor_info> monitors_impl() override;
  std::optional<monitor_info> primary_monitor_impl() override;
  std::optional<monitor_info> monitor_of_impl(std::string_view label) override;
  std::optional<std::pair<double, double>> cursor_position_impl() override;
  result<void> toggle_maximize_impl(std::string_view label) override;
  result<void> toggle_devtools_impl(std::string_view label) override;
  void push_to_pages_impl(std::string_view label, std::string_view message) override;
  std::optional<std::filesystem::path> known_folder_impl(std::string_view name) override;

 private:
  WebKitWebContext* context_for(const webview_options& options);
  JSCContext* reply_context();
  window_entry* find(std::string_view label);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer entry);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data);
  static gboolean on_terminate(gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer entry);

  WebKitWebContext* context_ = nullptr;
  JSCContext* reply_context_ = nullptr;
  std::map<std::string, std::unique_ptr<window_entry>, std::less<>> windows_;
  std::vector<guint> signal_sources_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace shell::wkg
