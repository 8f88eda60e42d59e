// "app": what the application is (package name and version, identifier, the shell's version),
// and the listener calls for application-level events.
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {
namespace {

// This shell raises no application-level event, so a listener is only checked: its event name
// and handler number are read as "event" listeners' are, and nothing holds on to it.
result<json> check_listener(const call_args& args, engine_base&) {
  return all(args.event_name("event"), args.js_integer("handler"))
      .transform([](const std::string&, std::uint64_t) { return json(nullptr); });
}

}  // namespace

std::unique_ptr<plugin> make_app_service(const context& ctx) {
  // The context moves into the application after the services are made: copy what is needed.
  json name = ctx.package.name;
  json version = ctx.package.version.to_string();
  json identifier = ctx.config.identifier;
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
  commands["register_listener"] = check_listener;
  commands["remove_listener"] = check_listener;
  return std::make_unique<table_service>("app", std::move(commands));
}

}  // namespace shell::services
