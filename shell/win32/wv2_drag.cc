/*
 * Turns what a page posts about dragged files into typed values for the host. A message is first
 * recognised by its head, then its JSON part is parsed into an event and a position, and the paths
 * of the files posted with it are read from the message's event arguments. The functions share no
 * state, and bad input yields false, nullopt or a shorter list.
 */
#include "shell/win32/wv2_drag.hh"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/win32/wv2.hh"
#include "shell/win32/wv2_com_util.hh"

namespace shell::wv2 {

static_assert(drag_builtin_origin.substr(0, builtin_scheme_name.size()) == builtin_scheme_name &&
                  drag_builtin_origin.substr(builtin_scheme_name.size(), 3) == "://" &&
                  drag_builtin_origin.substr(builtin_scheme_name.size() + 3) == builtin_host_name,
              "the drag script's built-in origin is the engine's");

// The size test comes first because both the index and std::equal read `message` without bounds
// checks; "drag" alone is therefore refused, while "drag\n" passes.
bool is_drag_message(std::wstring_view message) {
  return message.size() > drag_message_head.size() && message[drag_message_head.size()] == L'\n' &&
         std::equal(drag_message_head.begin(), drag_message_head.end(), message.begin());
}

std::optional<drag_message> parse_drag_message(std::string_view json_text) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object and so
  // fails the next test.
  auto body = nlohmann::json::parse(json_text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  auto type = body.find("type");
  if (type == body.end() || !type->is_string()) return std::nullopt;
  const std::string& name = type->get_ref<const std::string&>();
  drag_message m;
  // A leave returns before the coordinates are looked up, so it needs none. `event` is a view, so
  // it takes a native_events name; `name` dies with `body`.
  if (name == "leave") {
    m.event = native_events::drag_leave;
    return m;
  }
  if (name == "enter")
    m.event = native_events::drag_enter;
  else if (name == "over")
    m.event = native_events::drag_over;
  else if (name == "drop")
    m.event = native_events::drag_drop;
  else
    return std::nullopt;
  auto coordinate = [&](const char* key) -> std::optional<std::int32_t> {
    auto v = body.find(key);
    if (v == body.end() || !v->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
    // range-checked in its own type before narrowing: 4294967295 is refused here instead of
    // becoming -1. A value such as 5.0 is a float and was refused above.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
      return static_cast<std::int32_t>(u);
    }
    auto i = v->get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() ||
        i > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(i);
  };
  auto x = coordinate("x"), y = coordinate("y");
  if (!x || !y) return std::nullopt;
  m.at = {*x, *y};
  return m;
}

std::optional<std::string> absolute_path(std::wstring_view path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // `C:\a` passes; `C:a`, relative to the drive's current folder, does not.
  const bool drive =
      path.size() >= 3 &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && separator(path[2]);
  const bool share = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
  if (!drive && !share) return std::nullopt;
  // Strict: a name with a lone surrogate has no UTF-8 form, and a stand-in character would name
  // another file.
  const int size = static_cast<int>(path.size());
  // The first call only measures. As the length is passed explicitly, `n` counts no terminator.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), size, nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), size, out.data(), n, nullptr,
                          nullptr) != n)
    return std::nullopt;
  return out;
}

std::vector<std::string> posted_file_paths(com::ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::string> paths;
  // share() takes a reference of its own, so the caller's stays untouched; null `args` ends in an
  // empty list.
  auto args2 = com_ptr<com::ICoreWebView2WebMessageReceivedEventArgs>::share(args)
                   .query<com::ICoreWebView2WebMessageReceivedEventArgs2>();
  if (!args2) return paths;
  com_ptr<com::ICoreWebView2ObjectCollectionView> objects;
  UINT count = 0;
  if (FAILED(args2->get_AdditionalObjects(objects.put())) || !objects ||
      FAILED(objects->get_Count(&count)))
    return paths;
  for (UINT i = 0; i < count; ++i) {
    com_ptr<IUnknown> value;
    if (FAILED(objects->GetValueAtIndex(i, value.put())) || !value) continue;
    com_ptr<com::ICoreWebView2File> file;
    if (FAILED(value->QueryInterface(com::ICoreWebView2File::iid,
                                     reinterpret_cast<void**>(file.put()))) ||
        !file)
      continue;
    // Declared inside the loop so that each path's memory is freed before the next entry.
    co_string path;
    if (FAILED(file->get_Path(path.put()))) continue;
    if (auto p = absolute_path(path.str())) paths.push_back(std::move(*p));
  }
  return paths;
}

}  // namespace shell::wv2
