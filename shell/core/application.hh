// The builder and the running application: plug-in registration, the command handler, the page
// bridge's routing with its permission check, and serving of the built-in origin.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"
#include "shell/core/context.hh"
#include "shell/core/engine.hh"
#include "shell/core/invoke.hh"
#include "shell/core/plugin.hh"
#include "shell/core/settings.hh"
#include "shell/platform/profile_claim.hh"

namespace shell {

class application;

class builder {
 public:
  builder();  // the shell's defaults: no plug-ins, a handler that takes no command
  builder& plugin(std::unique_ptr<shell::plugin> p);
  builder& invoke_handler(command_handler handler);
  // Builds the application and its event loop on the calling thread.
  result<std::unique_ptr<application>> build(context ctx);
  // Same, with a back end supplied by the caller (tests).
  result<std::unique_ptr<application>> build(context ctx, std::unique_ptr<engine_base> engine);

 private:
  std::vector<std::unique_ptr<shell::plugin>> plugins_;
  command_handler handler_;
};

class application final : public engine_host {
 public:
  // Opens the configured windows and runs the event loop; returns the loop's exit status, or the
  // error of opening the windows. One program per profile: when another program holds the
  // profile of the first window that keeps one, it is asked to show its windows instead, and this
  // one opens no further window and ends with 0.
  result<int> run();

  // engine_host
  asset_response serve(std::string_view path) override;
  bool admits(std::string_view window_label, std::string_view frame_origin,
              std::string_view frame_url) override;
  void on_call(std::string_view window_label, std::string_view frame_origin,
               std::string_view frame_url, result<bridge::message>&& message,
               reply_sink&& reply) override;
  void on_page_replaced(std::string_view window_label) override;
  void on_native_event(std::string_view window_label, std::string_view event,
                       const json& payload) override;
  void open_settings() override;
  void on_window_left(std::string_view window_label,
                      const std::optional<window_place>& place) override;

 private:
  friend class builder;
  application(shell::context ctx, std::vector<std::unique_ptr<shell::plugin>> plugins,
              command_handler handler, std::unique_ptr<engine_base> engine);
  // Claims the profile `folder` for this program, once; false when another program holds it and
  // was asked to show its windows.
  result<bool> claim_profile(const std::filesystem::path& folder);
  // The user's preferences of the profile `options` opens, applied to its window's options.
  void take_preferences(webview_options& options);

  // Declared first, so released last: the profile stays claimed until the engine has gone.
  std::unique_ptr<profile_claim> claim_;
  shell::context ctx_;
  std::vector<std::unique_ptr<shell::plugin>> plugins_;
  command_handler handler_;
  std::unique_ptr<engine_base> engine_;
  // The first window with a profile: its options open the settings window too.
  std::optional<webview_options> main_options_;
  std::unique_ptr<user_settings> settings_;
};

// The settings window: label "settings", "Movra Settings", settings.html.
const window_record& settings_window_record();

// The shell's own page services (app, event, window, webview, path, resources, ...), one plug-in
// per area.
std::vector<std::unique_ptr<shell::plugin>> make_page_services(const shell::context& ctx);

}  // namespace shell
