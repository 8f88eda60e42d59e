// An engine_host that passes everything to the host behind it: the base of the tests' hosts that
// stand between a back end and the application to watch or hold back part of what passes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "shell/core/engine.hh"

namespace testing_support {

class forwarding_host : public shell::engine_host {
 public:
  explicit forwarding_host(shell::engine_host& inner) : inner_(inner) {}

  shell::asset_response serve(std::string_view path) override { return inner_.serve(path); }
  bool admits(std::string_view label, std::string_view origin, std::string_view url) override {
    return inner_.admits(label, origin, url);
  }
  void on_call(std::string_view label, std::string_view origin, std::string_view url,
               shell::result<shell::bridge::message>&& message,
               shell::reply_sink&& reply) override {
    inner_.on_call(label, origin, url, std::move(message), std::move(reply));
  }
  void on_page_replaced(std::string_view label) override { inner_.on_page_replaced(label); }
  void on_native_event(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) override {
    inner_.on_native_event(label, event, payload);
  }
  void open_settings() override { inner_.open_settings(); }
  void on_window_left(std::string_view label,
                      const std::optional<shell::window_place>& place) override {
    inner_.on_window_left(label, place);
  }

 protected:
  shell::engine_host& inner() { return inner_; }

 private:
  shell::engine_host& inner_;
};

}  // namespace testing_support
