// "event": pages listen for named events and emit them to each other. An emitted event reaches
// the listening pages as one push message per window:
//   {"kind":"event","event":<name>,"payload":<value>,"listeners":[{"id":<id>,"handler":<h>},...]}
// and the page's event helper calls the handlers it registered under those numbers.
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {
namespace {

constexpr std::uint64_t max_js_integer = (std::uint64_t{1} << 53) - 1;

struct listener {
  std::uint64_t id;
  std::string event;
  std::string window;  // where the listening page lives; pushes go there
  std::string target;  // whose addressed events it hears: its own window unless named
  std::uint64_t handler;
};

struct registry {
  std::map<std::uint64_t, listener> listeners;  // by id, so delivery follows listen order
  std::uint64_t next_id = 1;
};

result<std::string> event_name(const call_args& args) {
  auto name = args.string("event");
  if (!name) return unexpected<error>(std::move(name).error());
  if (!valid_event_name(*name))
    return unexpected<error>(args.invalid(
        "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

result<std::optional<std::string>> target_label(const call_args& args) {
  auto target = args.optional_string("target");
  if (!target) return unexpected<error>(std::move(target).error());
  if (*target && (*target)->empty())
    return unexpected<error>(args.invalid("target", "the target label is empty"));
  return target;
}

// Pushes one message per window to the listeners that `hears` selects.
template <class Pred>
void deliver(const registry& reg, engine_base& engine, const std::string& event,
             const json& payload, Pred hears) {
  std::map<std::string, json> by_window;
  for (const auto& [id, l] : reg.listeners) {
    if (l.event != event || !hears(l)) continue;
    auto [it, fresh] = by_window.try_emplace(l.window);
    if (fresh) it->second = json::array();
    it->second.push_back({{"id", l.id}, {"handler", l.handler}});
  }
  for (auto& [window, listeners] : by_window) {
    json message = {{"kind", "event"},
                    {"event", event},
                    {"payload", payload},
                    {"listeners", std::move(listeners)}};
    engine.push_to_pages(window, message.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace

std::unique_ptr<plugin> make_event_service() {
  auto reg = std::make_shared<registry>();
  std::map<std::string, command_fn, std::less<>> commands;

  commands["listen"] = [reg](const call_args& args, engine_base&) -> result<json> {
    auto event = event_name(args);
    if (!event) return unexpected<error>(std::move(event).error());
    auto target = target_label(args);
    if (!target) return unexpected<error>(std::move(target).error());
    auto handler = args.unsigned_integer("handler", max_js_integer);
    if (!handler) return unexpected<error>(std::move(handler).error());
    auto window = args.window_label();
    if (!window) return unexpected<error>(std::move(window).error());
    std::uint64_t id = reg->next_id++;
    std::string heard = target->value_or(*window);
    reg->listeners.emplace(
        id, listener{id, std::move(*event), std::move(*window), std::move(heard), *handler});
    return id;
  };

  commands["unlisten"] = [reg](const call_args& args, engine_base&) -> result<json> {
    auto event = event_name(args);
    if (!event) return unexpected<error>(std::move(event).error());
    auto id = args.unsigned_integer("eventId", max_js_integer);
    if (!id) return unexpected<error>(std::move(id).error());
    // Unknown ids are already gone: nothing to do.
    auto it = reg->listeners.find(*id);
    if (it != reg->listeners.end() && it->second.event == *event) reg->listeners.erase(it);
    return nullptr;
  };

  commands["emit"] = [reg](const call_args& args, engine_base& engine) -> result<json> {
    auto event = event_name(args);
    if (!event) return unexpected<error>(std::move(event).error());
    deliver(*reg, engine, *event, args.value("payload"), [](const listener&) { return true; });
    return nullptr;
  };

  commands["emit_to"] = [reg](const call_args& args, engine_base& engine) -> result<json> {
    auto target = args.string("target");
    if (!target) return unexpected<error>(std::move(target).error());
    if (target->empty())
      return unexpected<error>(args.invalid("target", "the target label is empty"));
    auto event = event_name(args);
    if (!event) return unexpected<error>(std::move(event).error());
    deliver(*reg, engine, *event, args.value("payload"),
            [&](const listener& l) { return l.target == *target; });
    return nullptr;
  };

  // A page's listeners end with the page: the next page of the window does not inherit them.
  auto drop_page_listeners = [reg](std::string_view window) {
    std::erase_if(reg->listeners, [&](const auto& entry) { return entry.second.window == window; });
  };
  return std::make_unique<table_service>("event", std::move(commands), drop_page_listeners);
}

}  // namespace shell::services
