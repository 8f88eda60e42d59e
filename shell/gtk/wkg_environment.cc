// The web context all windows share: the persistent profile, and the built-in origin as a custom
// scheme served from the asset store.
#include <algorithm>
#include <string>
#include <vector>

#include "shell/gtk/wkg.hh"
#include "shell/gtk/wkg_processes.hh"

namespace shell::wkg {
namespace {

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
  auto* body = new std::vector<std::uint8_t>(std::move(r.body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  auto stream = ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response =
      ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status),
                                        reason_phrase(r.status));
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  // The content type above is the answer's type for the engine; pages that fetch a built-in file
  // read it from the headers, which hold that one header and no other.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes `headers`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<engine*>(data)->page_host();
  asset_response r;
  try {
    std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
    r = host ? host->serve(path) : asset_response{500, "text/plain", {}};
  } catch (...) {
    r = {500, "text/plain", {}};
  }
  finish_request(request, std::move(r));
}

// The spell checker's languages: those of the user's locale (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG), as "lang_COUNTRY" and "lang", without encoding or modifier. The C and POSIX locales name
// no language; English is checked then. Languages without a dictionary are skipped by the engine.
std::vector<std::string> spell_checking_languages() {
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string_view n = *name;
    n = n.substr(0, n.find_first_of(".@"));
    if (n.empty() || n == "C" || n == "POSIX") continue;
    if (std::find(languages.begin(), languages.end(), n) == languages.end())
      languages.emplace_back(n);
  }
  if (languages.empty()) languages.emplace_back("en_US");
  return languages;
}

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> languages = spell_checking_languages();
  std::vector<const char*> list;
  list.reserve(languages.size() + 1);
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

ref<WebKitWebsiteDataManager> data_manager(const webview_options& options) {
  const window_record& rec = *options.record;
  auto data = ref<WebKitWebsiteDataManager>::adopt(
      rec.incognito ? webkit_website_data_manager_new_ephemeral()
                    : webkit_website_data_manager_new(
                          "base-data-directory", options.data_dir.c_str(), "base-cache-directory",
                          options.cache_dir.c_str(), nullptr));
  if (rec.proxy_url) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(rec.proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  return data;
}

}  // namespace

void engine::start_spell_checking() {
  if (!context_ || spell_checking_start_ ||
      webkit_web_context_get_spell_checking_enabled(context_.get()))
    return;
  spell_checking_start_ = source(g_idle_add(
      [](gpointer self) {
        auto* e = static_cast<engine*>(self);
        e->spell_checking_start_.remove();
        enable_spell_checking(e->context_.get());
        return G_SOURCE_REMOVE;
      },
      this));
}

WebKitWebContext* engine::web_context(const webview_options& options) {
  if (context_) return context_.get();
  auto data = data_manager(options);
  {
    // The network process starts here, before the context is made: it loads on the other core
    // while the context and the window are made, and is up before the web process needs it.
    // Web processes start later, with the usual signals.
    child_signals_held network_process;
    if (!options.record->incognito) {
      std::string cookies = (options.data_dir / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(
          webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
          WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    context_ =
        ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  }
  downloads_ = std::make_unique<download_manager>(context_.get());
  permissions_ = std::make_unique<permission_keeper>(
      context_.get(), options.record->incognito ? std::nullopt : std::optional(options.data_dir));

  std::string scheme(builtin_scheme_name);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Keeps remote pages from framing or navigating to the built-in origin.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  return context_.get();
}

}  // namespace shell::wkg
