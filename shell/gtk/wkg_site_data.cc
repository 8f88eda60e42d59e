// The profile's web data cleared for the settings page: the engine deletes every kind it keeps
// (cookies, local and session storage, IndexedDB, caches, service workers, HSTS, ...) through the
// web context's data manager. The program's own files in the profile (preferences.json,
// site-permissions.json) are not the engine's and stay. Then each window that shows a page of a
// site loads its start page again, which hands over to the chat page: signed out. Windows that
// show a built-in page (the settings among them) stay as they are.
#include <memory>
#include <string>

#include "shell/gtk/wkg.hh"

namespace shell::wkg {
namespace {

struct clearing {
  engine* owner;
  done_fn<void> done;
};

void on_cleared(GObject* manager, GAsyncResult* outcome, gpointer data) {
  std::unique_ptr<clearing> job(static_cast<clearing*>(data));
  GError* error = nullptr;
  const bool cleared = webkit_website_data_manager_clear_finish(
                           WEBKIT_WEBSITE_DATA_MANAGER(manager), outcome, &error) != FALSE;
  // Cancelled: the loop has ended, and the engine may be gone.
  const bool ending = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  gstring message(g_strdup(error ? error->message : ""));
  if (error) g_error_free(error);
  try {
    if (!cleared) {
      job->done(fail(errc::platform, ending ? std::string("the program is ending")
                                            : "the site data could not be cleared: " +
                                                  std::string(message ? message.get() : "")));
      return;
    }
    job->owner->load_start_pages_again();
    job->done({});
  } catch (...) {  // out of memory: the call's handle answers as it goes
  }
}

}  // namespace

void engine::clear_site_data_impl(done_fn<void> done) {
  if (!context_) return done(fail(errc::platform, "no window has opened the profile yet"));
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
  auto job = std::make_unique<clearing>(clearing{this, std::move(done)});
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, ending_.get(), on_cleared,
                                    job.release());
}

void engine::load_start_pages_again() {
  for (window_base* base : open_windows()) {
    auto* w = static_cast<window_entry*>(base);
    const char* uri = webkit_web_view_get_uri(w->webview);
    if (uri && is_builtin(uri)) continue;
    webkit_web_view_load_uri(w->webview, w->start_url.c_str());
  }
}

}  // namespace shell::wkg
