// Plug-ins: a named command area ("opener") with its page scripts and its command handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/invoke.hh"

namespace shell {

class engine_base;

// One admitted call of a plug-in command ("plugin:<area>|<command>").
struct plugin_call {
  std::string command;  // "open_url"
  invoke_body body;
  reply_handle reply;
  admitted_call acl;   // the grant entries and the gathered scopes
  std::string window;  // label of the calling page's window
};

class plugin {
 public:
  virtual ~plugin() = default;
  virtual std::string_view area() const = 0;
  // The plug-in's part of the global page API: added to every document of every web view, after
  // the core's page API, when the global page API is on.
  virtual std::vector<std::string_view> page_api_scripts() const { return {}; }
  // Scripts the plug-in adds to every document of every web view, after the page-API scripts.
  virtual std::vector<std::string_view> init_scripts() const { return {}; }
  // Runs on the event-loop thread. Replies through call.reply, at once or later from the
  // event-loop thread; a call it drops unanswered (a command it does not have) gets "Command ...
  // not found" from the reply handle.
  virtual void handle(plugin_call&& call, engine_base& engine) = 0;
  // Runs on the event-loop thread when the page of window `window` has been replaced (a
  // navigation or a reload committed): what that page and its frames registered is gone.
  virtual void page_replaced(std::string_view window) { (void)window; }
  // Runs on the event-loop thread when the back end reports an event of window `window` by
  // itself (native_events.hh).
  virtual void native_event(std::string_view window, std::string_view event, const json& payload,
                            engine_base& engine) {
    (void)window, (void)event, (void)payload, (void)engine;
  }
};

}  // namespace shell
