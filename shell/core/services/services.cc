/*
 * Runs page commands by table lookup, keeps the objects that pages hold by number, and builds the
 * set of page services. A call enters table_service::handle, which finds the command, runs it with
 * the caller's window, and settles the reply with the value or the error's message. The resource
 * table is shared by the services that make objects and the one that closes them, so an id from
 * one is valid in the other.
 */
#include "shell/core/services/services.hh"

#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "shell/core/application.hh"

namespace shell {
namespace services {

table_service::table_service(std::string area,
                             std::map<std::string, command_fn, std::less<>> commands,
                             page_hook on_page_replaced, event_hook on_native_event)
    : area_(std::move(area)),
      commands_(std::move(commands)),
      on_page_replaced_(std::move(on_page_replaced)),
      on_native_event_(std::move(on_native_event)) {}

void table_service::page_replaced(std::string_view window) {
  if (on_page_replaced_) on_page_replaced_(window);
}

void table_service::native_event(std::string_view window, std::string_view event,
                                 const json& payload, engine_base& engine) {
  if (on_native_event_) on_native_event_(window, event, payload, engine);
}

void table_service::handle(plugin_call&& call, engine_base& engine) {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return;
  // Exceptions become error results inside this lambda, so a command that throws still gets its
  // reply rejected below rather than left open.
  result<json> answer = [&]() -> result<json> {
    try {
      std::string_view window = call.window.empty() ? default_window : call.window;
      return it->second(call_args(call.command, call.body, window), engine);
    } catch (const std::bad_alloc&) {
      // Caught ahead of its base class std::exception, or the handler below would take it.
      return fail(errc::platform, "out of memory");
    } catch (const std::exception& e) {
      return fail(errc::platform, std::string("internal error: ") + e.what());
    }
  }();
  if (answer)
    call.reply.resolve(std::move(*answer));
  else
    call.reply.reject(std::move(answer).error().message);
}

std::uint32_t resource_table::add(std::string window, std::shared_ptr<resource> r) {
  // Ids count up from 1 and skip any still in use; 0 is never handed out.
  while (next_ == 0 || items_.count(next_)) ++next_;
  // After 4294967295 this wraps to 0, which the loop above steps over on the next add.
  std::uint32_t rid = next_++;
  items_.emplace(rid, item{std::move(window), std::move(r)});
  return rid;
}

// The caller shares ownership, so an object closed meanwhile stays alive until the caller lets go.
// Unknown ids give null.
std::shared_ptr<resource> resource_table::get(std::uint32_t rid) const {
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second.object;
}

// False means the id was not in the table, as on a second close.
bool resource_table::close(std::uint32_t rid) {
  return items_.erase(rid) > 0;
}

void resource_table::close_window(std::string_view window) {
  std::erase_if(items_, [&](const auto& entry) { return entry.second.window == window; });
}

result<std::uint32_t> resource_id(const call_args& args) {
  // The upper limit makes the narrowing cast below lossless.
  return args.unsigned_integer("rid", std::numeric_limits<std::uint32_t>::max())
      .transform([](std::uint64_t rid) { return static_cast<std::uint32_t>(rid); });
}

std::string invalid_rid_text(std::uint64_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

}  // namespace services

std::vector<std::unique_ptr<plugin>> make_page_services(const context& ctx) {
  // Kept alive by the services that hold it, not by this function.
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
