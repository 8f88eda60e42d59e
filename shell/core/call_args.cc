/*
 * Reads typed arguments out of one call's body and words the errors for those that are missing or
 * of the wrong type. The constructor notes whether the body is a JSON object, raw bytes or
 * something else, and keeps only a pointer into it, so the body must outlive the reader. Required
 * readers go through required and then check the type, while optional ones use find and treat an
 * absent key as not given. Errors pass through invalid, which puts the key and command in front of
 * the detail.
 */
#include "shell/core/call_args.hh"

#include <utility>

namespace shell {

// The char8_t string makes the path constructor read the text as UTF-8; from plain char it would
// assume the platform's own narrow encoding.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Compares ASCII ranges directly, so the locale plays no part and the bytes of a non-ASCII letter
// are refused. `tab:1/open` passes; `a.b` does not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

call_args::call_args(std::string_view command, const invoke_body& body,
                     std::string_view caller_window)
    : command_(command), caller_window_(caller_window) {
  if (const auto* v = std::get_if<json>(&body)) {
    // For a JSON array, scalar or null both pointers stay null, and every key then counts as
    // missing.
    if (v->is_object()) object_ = v;
  } else {
    bytes_ = &std::get<std::vector<std::uint8_t>>(body);
  }
}

unexpected<error> call_args::invalid(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return fail(errc::invalid_argument, std::move(text));
}

unexpected<error> call_args::mistyped(std::string_view key, const json& v,
                                      std::string_view expected) const {
  return invalid(key, "invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}

// Null means there is no such member or no object to look in. A member holding JSON null still
// gives a non-null pointer.
const json* call_args::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

result<const json*> call_args::required(std::string_view key) const {
  const std::string k(key);
  // Tested before the lookup, which would also find nothing in a bytes body and report the key as
  // missing. A member holding null passes this function and is refused later by the reader's type
  // check.
  if (bytes_)
    return invalid(key, "command " + command_ + " expected a value for key " + k +
                            " but the IPC call used a bytes payload");
  if (const json* v = find(key)) return v;
  return invalid(key, "command " + command_ + " missing required key " + k);
}

result<std::string> call_args::string(std::string_view key, std::string_view expected) const {
  return required(key).and_then([&](const json* v) -> result<std::string> {
    if (!v->is_string()) return mistyped(key, *v, expected);
    return v->get<std::string>();
  });
}

result<std::string_view> call_args::string_view(std::string_view key,
                                                std::string_view expected) const {
  return required(key).and_then([&](const json* v) -> result<std::string_view> {
    if (!v->is_string()) return mistyped(key, *v, expected);
    // get_ref yields the string inside the body, so the view does not point at a temporary.
    return std::string_view(v->get_ref<const std::string&>());
  });
}

result<std::optional<std::string>> call_args::optional_string(std::string_view key) const {
  // Uses find rather than required, so a bytes or non-object body also reads as not given. Only a
  // present, non-null value of another type is an error.
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return mistyped(key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

result<std::uint64_t> call_args::unsigned_integer(std::string_view key, std::uint64_t max) const {
  return required(key).and_then([&](const json* v) -> result<std::uint64_t> {
    // The type is tested before the value is read, so -1 and 3.0 are refused whatever the limit.
    // `max` itself is allowed: with 100, 100 passes and 101 does not.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > max)
      return mistyped(key, *v, "an integer from 0 to " + std::to_string(max));
    return v->get<std::uint64_t>();
  });
}

result<double> call_args::number(std::string_view key) const {
  return required(key).and_then([&](const json* v) -> result<double> {
    // Integers are accepted too and converted; those beyond 2^53 may be rounded.
    if (!v->is_number()) return mistyped(key, *v, "a number");
    return v->get<double>();
  });
}

result<std::vector<std::string>> call_args::strings(std::string_view key, std::string_view expected,
                                                    std::string_view expected_item) const {
  return required(key).and_then([&](const json* v) -> result<std::vector<std::string>> {
    if (!v->is_array()) return mistyped(key, *v, expected);
    return collect(*v, [&](const json& item) -> result<std::string> {
      // The error describes the item, not the array: in `["a", 3]` it is the 3 that is reported
      // against `expected_item`.
      if (!item.is_string()) return mistyped(key, item, expected_item);
      return item.get<std::string>();
    });
  });
}

result<std::vector<std::uint8_t>> call_args::byte_array(std::string_view key) const {
  return required(key).and_then([&](const json* v) -> result<std::vector<std::uint8_t>> {
    if (!v->is_array()) return mistyped(key, *v, "a sequence of bytes");
    return collect(*v, [&](const json& item) -> result<std::uint8_t> {
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
        return mistyped(key, item, "a byte (0 to 255)");
      return static_cast<std::uint8_t>(item.get<std::uint64_t>());
    });
  });
}

result<std::string> call_args::event_name(std::string_view key) const {
  // A missing or non-string value keeps the error from string; the name check runs only on a
  // string that was read.
  return string(key).and_then([&](std::string name) -> result<std::string> {
    if (!valid_event_name(name))
      return invalid(
          key, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return name;
  });
}

// Returns a copy, and an absent key looks the same as an explicit null.
json call_args::value(std::string_view key) const {
  const json* v = find(key);
  return v ? *v : json();
}

result<std::string> call_args::window_label() const {
  // Only an absent or null label falls back to the caller's window. A label of another type stays
  // an error, and an empty string is returned as given.
  return optional_string("label").transform(
      [&](const std::optional<std::string>& label) { return label.value_or(caller_window_); });
}

}  // namespace shell
