// The core as a back end and the page bridge see it: the application implements engine_host, and
// the engine (engine.hh) and the bridge's pipeline (bridge/pipeline.cc) call down into it. It
// knows neither of them, so both include it without a cycle.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "shell/base/result.hh"
#include "shell/core/assets.hh"
#include "shell/core/bridge/protocol.hh"
#include "shell/core/invoke.hh"
#include "shell/core/preferences.hh"

namespace shell {

// What the back end asks of the core.
class engine_host {
 public:
  virtual ~engine_host() = default;
  // A request of a web view for a built-in-origin address; `path` is the URL's path (query and
  // fragment may follow).
  virtual asset_response serve(std::string_view path) = 0;
  // Whether a frame of `frame_origin` at `frame_url` in the window may call anything at all; the
  // bridge refuses the calls of one that may not before it reads them.
  virtual bool admits(std::string_view window_label, std::string_view frame_origin,
                      std::string_view frame_url) = 0;
  // One page call, read and parsed by the bridge (bridge/pipeline.hh): `frame_origin` and
  // `frame_url` name the calling frame as the engine reports it, never as the page claims;
  // `message` is the outcome of parsing its body. `reply` takes the one answer, from any thread.
  // Called on the event loop's thread.
  virtual void on_call(std::string_view window_label, std::string_view frame_origin,
                       std::string_view frame_url, result<bridge::message>&& message,
                       reply_sink&& reply) = 0;
  // The top-level page of a window has been replaced (a navigation or reload committed) or the
  // window has gone.
  virtual void on_page_replaced(std::string_view window_label) = 0;
  // An event of the window that the back end observed by itself, with its payload (names and
  // payloads: native_events.hh). The core delivers it to the listeners of the window's built-in
  // pages.
  virtual void on_native_event(std::string_view window_label, std::string_view event,
                               const nlohmann::json& payload) = 0;
  // The user asked for the settings (a key, a menu item): the core opens the settings window or
  // brings it forward.
  virtual void open_settings() = 0;
  // A window is being closed or hidden, at `place` (none while fullscreen): the core keeps the
  // main window's place for the next start. Called before the window goes.
  virtual void on_window_left(std::string_view window_label,
                              const std::optional<window_place>& place) = 0;
};

}  // namespace shell
