#include "shell/core/services/services.hh"

#include <exception>
#include <new>
#include <utility>

#include "shell/core/application.hh"

namespace shell {
namespace services {
namespace {}  // namespace

call_args::call_args(std::string_view command, const invoke_body& body,
                     std::string_view caller_window)
    : command_(command), caller_window_(caller_window.empty() ? default_window : caller_window) {
  if (const auto* v = std::get_if<json>(&body)) {
    if (v->is_object()) object_ = v;
  } else {
    bytes_ = &std::get<std::vector<std::uint8_t>>(body);
  }
}

error call_args::invalid(std::string_view key, std::string detail) const {
  return make_error(errc::invalid_argument, "invalid args `" + std::string(key) +
                                                "` for command `" + command_ + "`: " + detail);
}

error call_args::mistyped(std::string_view key, const json& v, std::string_view expected) const {
  return invalid(key, "invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}

const json* call_args::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

result<const json*> call_args::required(std::string_view key) const {
  if (bytes_)
    return unexpected<error>(invalid(key, "command " + command_ + " expected a value for key " +
                                              std::string(key) +
                                              " but the IPC call used a bytes payload"));
  const json* v = find(key);
  if (!v)
    return unexpected<error>(
        invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  return v;
}

result<std::string> call_args::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return unexpected<error>(std::move(v).error());
  if (!(*v)->is_string()) return unexpected<error>(mistyped(key, **v, "a string"));
  return (*v)->get<std::string>();
}

result<std::optional<std::string>> call_args::optional_string(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return unexpected<error>(mistyped(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

result<std::uint64_t> call_args::unsigned_integer(std::string_view key, std::uint64_t max) const {
  auto v = required(key);
  if (!v) return unexpected<error>(std::move(v).error());
  const json& j = **v;
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > max)
    return unexpected<error>(mistyped(key, j, "an integer from 0 to " + std::to_string(max)));
  return j.get<std::uint64_t>();
}

result<double> call_args::number(std::string_view key) const {
  auto v = required(key);
  if (!v) return unexpected<error>(std::move(v).error());
  if (!(*v)->is_number()) return unexpected<error>(mistyped(key, **v, "a number"));
  return (*v)->get<double>();
}

result<std::vector<std::string>> call_args::strings(std::string_view key) const {
  auto v = required(key);
  if (!v) return unexpected<error>(std::move(v).error());
  if (!(*v)->is_array()) return unexpected<error>(mistyped(key, **v, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const json& item : **v) {
    if (!item.is_string())
      return unexpected<error>(mistyped(key, item, "a string in the sequence"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

result<std::vector<std::uint8_t>> call_args::byte_array(std::string_view key) const {
  auto v = required(key);
  if (!v) return unexpected<error>(std::move(v).error());
  if (!(*v)->is_array()) return unexpected<error>(mistyped(key, **v, "a sequence of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve((*v)->size());
  for (const json& item : **v) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
      return unexpected<error>(mistyped(key, item, "a byte (0 to 255)"));
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

json call_args::value(std::string_view key) const {
  const json* v = find(key);
  return v ? *v : json();
}

result<std::string> call_args::window_label() const {
  auto label = optional_string("label");
  if (!label) return unexpected<error>(std::move(label).error());
  return label->value_or(caller_window_);
}

table_service::table_service(std::string area,
                             std::map<std::string, command_fn, std::less<>> commands,
                             page_hook on_page_replaced)
    : area_(std::move(area)),
      commands_(std::move(commands)),
      on_page_replaced_(std::move(on_page_replaced)) {}

void table_service::page_replaced(std::string_view window) {
  if (on_page_replaced_) on_page_replaced_(window);
}

bool table_service::handle(plugin_call&& call, engine_base& engine) {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  result<json> answer = [&]() -> result<json> {
    try {
      return it->second(call_args(call.command, call.body, call.window), engine);
    } catch (const std::bad_alloc&) {
      return fail(errc::platform, "out of memory");
    } catch (const std::exception& e) {
      return fail(errc::platform, std::string("internal error: ") + e.what());
    }
  }();
  if (answer)
    call.reply.resolve(std::move(*answer));
  else
    call.reply.reject(std::move(answer).error().message);
  return true;
}

std::uint32_t resource_table::add(std::string window, std::shared_ptr<resource> r) {
  // Ids count up from 1 and skip any still in use; 0 is never handed out.
  while (next_ == 0 || items_.count(next_)) ++next_;
  std::uint32_t rid = next_++;
  items_.emplace(rid, item{std::move(window), std::move(r)});
  return rid;
}

std::shared_ptr<resource> resource_table::get(std::uint32_t rid) const {
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second.object;
}

bool resource_table::close(std::uint32_t rid) {
  return items_.erase(rid) > 0;
}

void resource_table::close_window(std::string_view window) {
  std::erase_if(items_, [&](const auto& entry) { return entry.second.window == window; });
}

std::string invalid_rid_text(std::uint64_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace services

std::vector<std::unique_ptr<plugin>> make_page_services(const context& ctx) {
  auto resources = std::make_shared<services::resource_table>();
  std::vector<std::unique_ptr<plugin>> out;
  out.push_back(services::make_app_service(ctx));
  out.push_back(services::make_event_service());
  out.push_back(services::make_window_service());
  out.push_back(services::make_webview_service());
  out.push_back(services::make_path_service(ctx));
  out.push_back(services::make_resources_service(resources));
  out.push_back(services::make_image_service(resources));
  return out;
}

}  // namespace shell
