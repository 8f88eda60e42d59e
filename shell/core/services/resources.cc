// "resources": closes objects that pages hold by resource id (images, for one).
#include <limits>
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {

std::unique_ptr<plugin> make_resources_service(std::shared_ptr<resource_table> table) {
  std::map<std::string, command_fn, std::less<>> commands;
  commands["close"] = [table](const call_args& args, engine_base&) -> result<json> {
    auto rid = args.unsigned_integer("rid", std::numeric_limits<std::uint32_t>::max());
    if (!rid) return unexpected<error>(std::move(rid).error());
    if (!table->close(static_cast<std::uint32_t>(*rid)))
      return fail(errc::not_found, invalid_rid_text(*rid));
    return nullptr;
  };
  return std::make_unique<table_service>(
      "resources", std::move(commands),
      [table](std::string_view window) { table->close_window(window); });
}

}  // namespace shell::services
