// "event": pages listen for named events and emit them to each other. An emitted event reaches
// the listening pages as one push message per window:
//   {"kind":"event","event":<name>,"payload":<value>,"listeners":[{"id":<id>,"handler":<h>},...]}
// and the page's event helper calls the handlers it registered under those numbers. Events that
// the back end observes by itself (native_events.hh) reach the listeners the same way.
#include <optional>
#include <utility>

#include "shell/core/services/services.hh"

namespace shell::services {
namespace {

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

// The window label that "target" names: a non-empty string.
result<std::string> checked_target(const call_args& args, std::string target) {
  if (target.empty()) return args.invalid("target", "the target label is empty");
  return target;
}

result<std::optional<std::string>> optional_target(const call_args& args) {
  return args.optional_string("target").and_then(
      [&](std::optional<std::string> target) -> result<std::optional<std::string>> {
        if (!target) return target;
        return checked_target(args, std::move(*target));
      });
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

  commands["listen"] = [reg](const call_args& args, engine_base&) {
    return all(args.event_name("event"), optional_target(args), args.js_integer("handler"),
               args.window_label())
        .transform([&](std::string event, const std::optional<std::string>& target,
                       std::uint64_t handler, std::string window) {
          std::uint64_t id = reg->next_id++;
          std::string heard = target.value_or(window);
          reg->listeners.emplace(
              id, listener{id, std::move(event), std::move(window), std::move(heard), handler});
          return json(id);
        });
  };

  commands["unlisten"] = [reg](const call_args& args, engine_base&) {
    return all(args.event_name("event"), args.js_integer("eventId"))
        .transform([&](const std::string& event, std::uint64_t id) {
          // Unknown ids are already gone: nothing to do.
          auto it = reg->listeners.find(id);
          if (it != reg->listeners.end() && it->second.event == event) reg->listeners.erase(it);
          return json(nullptr);
        });
  };

  commands["emit"] = [reg](const call_args& args, engine_base& engine) {
    return args.event_name("event").transform([&](const std::string& event) {
      deliver(*reg, engine, event, args.value("payload"), [](const listener&) { return true; });
      return json(nullptr);
    });
  };

  commands["emit_to"] = [reg](const call_args& args, engine_base& engine) {
    auto target = args.string("target").and_then(
        [&](std::string t) { return checked_target(args, std::move(t)); });
    return all(std::move(target), args.event_name("event"))
        .transform([&](const std::string& label, const std::string& event) {
          deliver(*reg, engine, event, args.value("payload"),
                  [&](const listener& l) { return l.target == label; });
          return json(nullptr);
        });
  };

  // A page's listeners end with the page: the next page of the window does not inherit them.
  auto drop_page_listeners = [reg](std::string_view window) {
    std::erase_if(reg->listeners, [&](const auto& entry) { return entry.second.window == window; });
  };
  // An event the back end observed on a window reaches the listeners of that window as its own
  // pages' emit_to would. Listeners exist only for pages the grant lets call "listen" (the
  // built-in ones), and go with their page.
  auto deliver_native = [reg](std::string_view window, std::string_view event, const json& payload,
                              engine_base& engine) {
    deliver(*reg, engine, std::string(event), payload,
            [&](const listener& l) { return l.target == window; });
  };
  return std::make_unique<table_service>("event", std::move(commands), drop_page_listeners,
                                         deliver_native);
}

}  // namespace shell::services
