#include "shell/gtk/wkg_first_load.hh"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace shell::wkg {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with(const char* uri, const std::string& prefix) {
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

GdkRGBA to_rgba(std::uint32_t c) {
  return {((c >> 24) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
          (c & 0xff) / 255.0};
}

constexpr const char* probe_world = "__shell_first_paint";
// Settles in the page's first rendering update. Without accelerated compositing that update
// paints the page and sends the picture to the web view before the page's process handles
// anything else, so the held navigation, let go on this answer, reaches the page only after its
// first picture has been sent.
constexpr const char* paint_probe =
    "return await new Promise(r => requestAnimationFrame(() => r(true)));";
// The longest the hand-off waits for the start page's first picture.
constexpr guint hold_bound_ms = 1000;

struct paint_state {
  std::string builtin_prefix;
  WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  GdkRGBA background{1, 1, 1, 1};
  bool start_committed = false;  // the built-in start page has committed
  bool painted = false;          // the start page has painted its first picture
  bool restored = false;         // a page of another origin has committed
  WebKitPolicyDecision* held = nullptr;
  guint timer = 0;

  ~paint_state() {
    if (timer) g_source_remove(timer);
    if (held) g_object_unref(held);
  }

  // Lets a held page of another origin go on.
  void release() {
    painted = true;
    if (timer) g_source_remove(std::exchange(timer, 0));
    if (WebKitPolicyDecision* d = std::exchange(held, nullptr)) {
      webkit_policy_decision_use(d);
      g_object_unref(d);
    }
  }
};

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  static_cast<paint_state*>(data)->release();
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<paint_state*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || state->restored) return;
  if (starts_with(webkit_web_view_get_uri(webview), state->builtin_prefix)) {
    state->start_committed = true;
    if (!state->painted)
      webkit_web_view_call_async_javascript_function(webview, paint_probe, -1, nullptr, probe_world,
                                                     nullptr, nullptr, on_probe, state);
    return;
  }
  state->restored = true;
  state->release();
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(webview),
                                                   state->policy);
  webkit_web_view_set_background_color(webview, &state->background);
}

// The start page's hand-off to a page of another origin waits (bounded) until the start page
// has been painted: once the hand-off is under way the engine paints nothing more of the page
// it leaves, so the start page is painted before it or not at all.
gboolean on_decide_paint(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<paint_state*>(data);
  if (!state->start_committed || state->painted || state->held) return FALSE;
  WebKitURIRequest* request = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_frame_name(action)) return FALSE;  // a named frame's
    request = webkit_navigation_action_get_request(action);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    request = webkit_response_policy_decision_get_request(response);
  } else {
    return FALSE;
  }
  if (starts_with(webkit_uri_request_get_uri(request), state->builtin_prefix)) return FALSE;
  state->held = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  state->timer = g_timeout_add(
      hold_bound_ms,
      [](gpointer p) {
        auto* st = static_cast<paint_state*>(p);
        st->timer = 0;
        st->release();
        return G_SOURCE_REMOVE;
      },
      state);
  return TRUE;
}

struct preconnect_state {
  std::string builtin_prefix;
  std::string hand_off;
  bool armed = true;
};

// The navigation that only opens the connection never goes further, even if the engine asks
// about it before the start page's navigation has superseded it.
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer data) {
  auto* state = static_cast<preconnect_state*>(data);
  if (!state->armed || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (starts_with(uri, state->builtin_prefix)) {
    state->armed = false;
    return FALSE;
  }
  if (uri && state->hand_off == uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

template <class T>
T* attach(WebKitWebView* webview, const char* key, std::unique_ptr<T> state) {
  T* raw = state.release();
  g_object_set_data_full(G_OBJECT(webview), key, raw,
                         [](gpointer p) { delete static_cast<T*>(p); });
  return raw;
}

}  // namespace

std::optional<std::string> refresh_target(std::string_view html) {
  const std::string text = lower(html);
  for (std::size_t at = text.find("<meta"); at != std::string::npos;
       at = text.find("<meta", at + 5)) {
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view tag = std::string_view(text).substr(at, end - at);
    if (tag.find("http-equiv=\"refresh\"") == std::string_view::npos &&
        tag.find("http-equiv='refresh'") == std::string_view::npos &&
        tag.find("http-equiv=refresh") == std::string_view::npos)
      continue;
    const std::size_t content = tag.find("content=");
    if (content == std::string_view::npos) return std::nullopt;
    std::size_t from = content + 8;
    const char quote = from < tag.size() ? tag[from] : '\0';
    if (quote != '"' && quote != '\'') return std::nullopt;
    const std::size_t close = tag.find(quote, ++from);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = tag.substr(from, close - from);
    const std::size_t url = value.find("url=");
    if (url == std::string_view::npos) return std::nullopt;
    // Cut from the original text: the address keeps its case.
    std::string target(html.substr(at + from + url + 4, value.size() - url - 4));
    target.erase(0, target.find_first_not_of(" \t"));
    if (target.rfind("https://", 0) != 0 ||
        target.find_first_of(" \t\r\n\"'<>") != std::string::npos)
      return std::nullopt;
    return target;
  }
  return std::nullopt;
}

void prepare_first_paint(GtkWidget* window, WebKitWebView* webview, const window_record& rec,
                         const std::string& builtin_prefix) {
  if (rec.transparent) return;
  // Black unless the record gives the window a colour of its own.
  const GdkRGBA colour = to_rgba(rec.background_color.value_or(0x000000ffu));
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* rule = g_strdup_printf(
      "window { background-color: rgba(%d, %d, %d, %g); }", static_cast<int>(colour.red * 255),
      static_cast<int>(colour.green * 255), static_cast<int>(colour.blue * 255), colour.alpha);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto state = std::make_unique<paint_state>();
  state->builtin_prefix = builtin_prefix;
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  state->policy = webkit_settings_get_hardware_acceleration_policy(settings);
  if (rec.background_color) state->background = colour;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_background_color(webview, &colour);
  paint_state* raw = attach(webview, "shell-first-paint", std::move(state));
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_paint), raw);
}

void start_first_load(WebKitWebView* webview, const first_load& load) {
  if (load.hand_off) {
    auto state = std::make_unique<preconnect_state>();
    state->builtin_prefix = load.builtin_prefix;
    state->hand_off = *load.hand_off;
    preconnect_state* raw = attach(webview, "shell-preconnect", std::move(state));
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide), raw);
    webkit_web_view_load_uri(webview, load.hand_off->c_str());
  }
  webkit_web_view_load_uri(webview, load.start_url.c_str());
}

}  // namespace shell::wkg
