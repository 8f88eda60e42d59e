// The argument readers of every command a page may name, through the commands' own entry points:
// a sequence of calls from the built-in page of the window "main", each with a command of the
// grant (or one it refuses) and a fuzzed argument value, as JSON or as a binary body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/invoke.hh"
#include "tests/fuzz/fuzz_check.hh"
#include "tests/fuzz/page_calls.hh"

namespace {

using shell::json;

// "invalid args `<key>` for command `<command>`: <detail>", where <command> is the name the
// page called, without its area.
void check_argument_error(const std::string& cmd, const std::string& text) {
  constexpr std::string_view head = "invalid args `";
  if (!text.starts_with(head)) return;
  const std::size_t key_end = text.find('`', head.size());
  FUZZ_CHECK(key_end != std::string::npos && key_end > head.size(), text);
  const std::string bare = cmd.substr(cmd.find('|') == std::string::npos ? 0 : cmd.find('|') + 1);
  const std::string middle = "` for command `" + bare + "`: ";
  FUZZ_CHECK(
      text.compare(key_end, middle.size(), middle) == 0 && text.size() > key_end + middle.size(),
      "argument error of " + cmd + ": " + text);
}

// describe_value names the kind of a value the way argument errors quote it.
void check_description(const json& v) {
  const std::string d = shell::describe_value(v);
  for (std::string_view form :
       {"null", "boolean `", "integer `", "floating point `", "string \"", "sequence", "map"})
    if (d.starts_with(form)) return;
  FUZZ_CHECK(false, "describe_value: " + d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto& commands = fuzz::known_commands();
  fuzz::page_calls calls;
  for (int i = 0; i < 8 && in.remaining_bytes() > 0; ++i) {
    const std::string& cmd =
        commands[in.ConsumeIntegralInRange<std::size_t>(0, commands.size() - 1)];
    json message = {{"cmd", cmd}};
    if (in.ConsumeBool()) {
      message["bytes"] = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
    } else {
      std::string text = in.ConsumeRandomLengthString(512);
      json args = json::parse(text, nullptr, false);
      if (args.is_discarded()) args = text;  // not JSON: the text itself as the value
      check_description(args);
      message["args"] = std::move(args);
    }
    const fuzz::reply r = calls.send(fuzz::builtin_origin, "main",
                                     message.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!r.ok) {
      FUZZ_CHECK(r.value.is_string(), "error value is not a text: " + r.value.dump());
      check_argument_error(cmd, r.value.get<std::string>());
    }
  }
  return 0;
}
