// "resources": closes objects that pages hold by resource id (images, for one).
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {

std::unique_ptr<plugin> make_resources_service(std::shared_ptr<resource_table> table) {
  std::map<std::string, command_fn, std::less<>> commands;
  commands["close"] = [table](const call_args& args, engine_base&) {
    return resource_id(args).and_then([&](std::uint32_t rid) -> result<json> {
      if (!table->close(rid)) return fail(errc::not_found, invalid_rid_text(rid));
      return nullptr;
    });
  };
  return std::make_unique<table_service>(
      "resources", std::move(commands),
      [table](std::string_view window) { table->close_window(window); });
}

}  // namespace shell::services
