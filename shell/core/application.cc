#include "shell/core/application.hh"

#include <exception>
#include <utility>

namespace shell {
namespace {

// Deepest nesting of arrays and objects in a JSON text, strings skipped. Stops counting once
// past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest && (deepest = depth) > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace

result<bridge_message> parse_bridge_message(std::string_view text) {
  if (text.size() > max_message_bytes)
    return fail(errc::invalid_argument,
                "invalid message: larger than " + std::to_string(max_message_bytes >> 20) + " MiB");
  if (nesting_depth(text, max_message_depth) > max_message_depth)
    return fail(errc::invalid_argument, "invalid message: nested deeper than " +
                                            std::to_string(max_message_depth) + " levels");
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(errc::invalid_argument, "invalid message: not JSON");
  if (!doc.is_object()) return fail(errc::invalid_argument, "invalid message: not an object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail(errc::invalid_argument, "invalid message: \"cmd\" must be a non-empty string");
  bridge_message msg{cmd->get<std::string>(), json::object()};
  if (auto bytes = doc.find("bytes"); bytes != doc.end()) {
    if (!bytes->is_array())
      return fail(errc::invalid_argument, "invalid message: \"bytes\" must be an array");
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const json& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return fail(errc::invalid_argument, "invalid message: \"bytes\" holds a non-byte");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    msg.body = std::move(raw);
  } else if (auto args = doc.find("args"); args != doc.end()) {
    msg.body = std::move(*args);
  }
  return msg;
}

std::string encode_reply(bool ok, const json& value) {
  json doc = json::object();
  doc["ok"] = ok;
  doc[ok ? "value" : "error"] = value;
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

builder::builder() : handler_([](command_request&&) { return false; }) {}

builder& builder::plugin(std::unique_ptr<shell::plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

builder& builder::invoke_handler(command_handler handler) {
  handler_ = std::move(handler);
  return *this;
}

result<std::unique_ptr<application>> builder::build(shell::context ctx,
                                                    std::unique_ptr<engine_base> engine) {
  if (!engine) return fail(errc::startup, "no web engine back end");
  auto services = make_page_services(ctx);
  for (auto& p : plugins_) services.push_back(std::move(p));
  plugins_.clear();
  std::unique_ptr<application> app(
      new application(std::move(ctx), std::move(services), std::move(handler_), std::move(engine)));
  return app;
}

application::application(shell::context ctx, std::vector<std::unique_ptr<shell::plugin>> plugins,
                         command_handler handler, std::unique_ptr<engine_base> engine)
    : ctx_(std::move(ctx)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      engine_(std::move(engine)) {
  engine_->set_host(this);
}

result<int> application::run() {
  const std::string& id = ctx_.config.identifier;
  for (const window_record& w : ctx_.config.windows) {
    if (!w.create) continue;
    webview_options options;
    options.record = &w;
    auto data = engine_->known_folder("local_data");
    auto cache = engine_->known_folder("cache");
    if (!data || !cache) return fail(errc::platform, "no local application-data folder");
    options.data_dir = w.data_directory ? std::filesystem::path(*w.data_directory) : *data / id;
    options.cache_dir = *cache / id;
    if (ctx_.config.global_page_api) options.page_scripts = ctx_.page_api_scripts;
    for (const auto& p : plugins_)
      for (std::string_view s : p->init_scripts()) options.page_scripts.push_back(s);
    options.icon = ctx_.default_window_icon;
    if (auto r = engine_->open_window(options); !r) return unexpected<error>(std::move(r).error());
  }
  return engine_->run();
}

asset_response application::serve(std::string_view path) {
  try {
    return resolve_asset(ctx_.assets, path);
  } catch (const std::exception& e) {
    asset_response r;
    r.status = 500;
    r.content_type = "text/plain";
    std::string_view what = e.what();
    r.body.assign(what.begin(), what.end());
    return r;
  }
}

void application::on_page_replaced(std::string_view window_label) {
  for (auto& p : plugins_) {
    try {
      p->page_replaced(window_label);
    } catch (...) {
      // A plug-in that fails to forget a page keeps its entries; the new page is unaffected.
    }
  }
}

void application::on_message(std::string_view window_label, std::string_view frame_origin,
                             std::string_view frame_url, std::string_view body,
                             std::function<void(std::string)> reply) {
  // Exactly one reply: every path below either hands `sink` to a reply_handle (which answers on
  // destruction at the latest) or calls it directly.
  auto once = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  auto sink = [once](bool ok, const json& value) {
    if (auto r = std::exchange(*once, nullptr)) r(encode_reply(ok, value));
  };
  try {
    auto msg = parse_bridge_message(body);
    if (!msg) return sink(false, msg.error().message);

    caller who;
    who.origin = engine_->is_builtin(frame_origin) ? origin_class::builtin : origin_class::remote;
    who.url = frame_url;
    who.window = window_label;
    who.webview = window_label;

    auto verdict = check_permission(ctx_.acl, msg->cmd, who);
    if (auto* refusal = std::get_if<std::string>(&verdict)) return sink(false, *refusal);
    auto& admitted = std::get<admitted_call>(verdict);

    if (admitted.own_command) {
      command_request req{msg->cmd, std::move(msg->body), reply_handle(msg->cmd, sink),
                          std::move(admitted.entries)};
      handler_(std::move(req));
      return;
    }
    for (auto& p : plugins_) {
      if (p->area() != admitted.area) continue;
      std::string command = admitted.command;
      plugin_call call{std::move(command), std::move(msg->body), reply_handle(msg->cmd, sink),
                       std::move(admitted), std::string(window_label)};
      p->handle(std::move(call), *engine_);
      return;
    }
    sink(false, not_found_text(msg->cmd));
  } catch (const std::exception& e) {
    // A reply_handle built before the throw has answered while unwinding; `sink` answers once.
    sink(false, std::string("internal error: ") + e.what());
  }
}

}  // namespace shell
