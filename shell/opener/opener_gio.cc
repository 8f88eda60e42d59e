// The opener's Linux side: URLs and files go to the desktop's default handler through GIO, and
// files are shown selected in the file manager through org.freedesktop.FileManager1 on the
// session bus. Everything completes on the GLib main loop; no callback lets an exception out.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/opener/platform.hh"

namespace shell::opener {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

struct gerror_free {
  void operator()(GError* e) const { g_error_free(e); }
};
using gerror = std::unique_ptr<GError, gerror_free>;

unexpected<error> system_failure(const gerror& e, const char* fallback) {
  return fail(errc::platform, e && e->message ? e->message : fallback);
}

// Runs the body of a C callback. Nothing may unwind through the main loop's C frames: if a reply
// cannot be made, the page's call stays unanswered instead.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// A completion on its way through a C callback.
struct pending {
  completion done;

  void finish(result<void> r) {
    if (auto f = std::exchange(done, nullptr)) f(std::move(r));
  }
};

struct reveal_call : pending {
  std::vector<std::string> uris;
};

void on_launched(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<pending> call(static_cast<pending*>(data));
  GError* raw = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(res, &raw);
  gerror err(raw);
  guarded([&] {
    if (ok)
      call->finish({});
    else
      call->finish(system_failure(err, "cannot open the address"));
  });
}

void launch_default(const std::string& uri, completion done) {
  auto* call = new pending{std::move(done)};
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, call);
}

void on_shown(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<reveal_call> call(static_cast<reveal_call*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw);
  gerror err(raw);
  if (reply) g_variant_unref(reply);
  guarded([&] {
    if (reply)
      call->finish({});
    else
      call->finish(system_failure(err, "the file manager could not show the items"));
  });
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<reveal_call> call(static_cast<reveal_call*>(data));
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &raw);
  gerror err(raw);
  if (!bus) return guarded([&] { call->finish(system_failure(err, "no session bus")); });

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& uri : call->uris) g_variant_builder_add(&uris, "s", uri.c_str());
  // ShowItems(as uris, s startup_id): no startup notification id.
  GVariant* args = g_variant_new("(ass)", &uris, "");
  g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                         args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
                         call.release());
  g_object_unref(bus);
}

result<std::string> file_uri(const fs::path& path) {
  GError* raw = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &raw);
  gerror err(raw);
  if (!uri) return system_failure(err, "cannot make a file URI");
  std::string text(uri);
  g_free(uri);
  return text;
}

class gio_system final : public system_interface {
 public:
  void open_url(std::string_view url, completion done) override {
    launch_default(std::string(url), std::move(done));
  }

  void open_path(const fs::path& path, completion done) override {
    auto uri = file_uri(path);
    if (!uri) return done(unexpected<error>(std::move(uri).error()));
    launch_default(*uri, std::move(done));
  }

  // The folder is implied: ShowItems opens each item's own folder.
  void reveal(const fs::path&, const std::vector<fs::path>& items, completion done) override {
    auto call = std::make_unique<reveal_call>();
    call->done = std::move(done);
    for (const fs::path& item : items) {
      auto uri = file_uri(item);
      if (!uri) return call->finish(unexpected<error>(std::move(uri).error()));
      call->uris.push_back(std::move(*uri));
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call.release());
  }
};

}  // namespace

std::unique_ptr<system_interface> make_system() {
  return std::make_unique<gio_system>();
}

}  // namespace shell::opener
