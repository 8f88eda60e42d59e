// "app": what the application is (package name and version, identifier, the shell's version) and
// listeners for application-level events.
#include <set>
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {
namespace {

// Page handlers registered for application-level events, by event name. This back end raises
// no application-level event, so the registry is only kept for pages that ask.
struct app_listeners {
  std::set<std::pair<std::string, std::uint64_t>> entries;
};

constexpr std::uint64_t max_handler_id = (std::uint64_t{1} << 53) - 1;  // a safe JS integer

result<std::pair<std::string, std::uint64_t>> listener_args(const call_args& args) {
  auto event = args.string("event");
  if (!event) return unexpected<error>(std::move(event).error());
  if (!valid_event_name(*event))
    return unexpected<error>(args.invalid(
        "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  auto handler = args.unsigned_integer("handler", max_handler_id);
  if (!handler) return unexpected<error>(std::move(handler).error());
  return std::pair{std::move(*event), *handler};
}

}  // namespace

std::unique_ptr<plugin> make_app_service(const context& ctx) {
  // The context moves into the application after the services are made: copy what is needed.
  json name = ctx.package.name;
  json version = ctx.package.version.to_string();
  json identifier = ctx.config.identifier;
  auto listeners = std::make_shared<app_listeners>();
  auto constant = [](json v) -> command_fn {
    return [v = std::move(v)](const call_args&, engine_base&) -> result<json> { return v; };
  };

  std::map<std::string, command_fn, std::less<>> commands;
  commands["name"] = constant(std::move(name));
  commands["version"] = constant(std::move(version));
  commands["identifier"] = constant(std::move(identifier));
  commands["shell_version"] = constant(std::string(shell_version));
  // The build makes a bare executable, not an installer package of any kind.
  commands["bundle_type"] = constant(nullptr);
  commands["supports_multiple_windows"] = constant(true);
  commands["register_listener"] = [listeners](const call_args& args, engine_base&) -> result<json> {
    auto entry = listener_args(args);
    if (!entry) return unexpected<error>(std::move(entry).error());
    listeners->entries.insert(std::move(*entry));
    return nullptr;
  };
  commands["remove_listener"] = [listeners](const call_args& args, engine_base&) -> result<json> {
    auto entry = listener_args(args);
    if (!entry) return unexpected<error>(std::move(entry).error());
    listeners->entries.erase(*entry);
    return nullptr;
  };
  return std::make_unique<table_service>("app", std::move(commands));
}

}  // namespace shell::services
