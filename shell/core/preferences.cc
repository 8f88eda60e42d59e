/*
 * Reads, checks, changes and writes the user's preferences. Loading passes the file's text to
 * parse(), which sends each member through read_member(); set() uses the same function, so a value
 * from the file and one from the settings page meet the same checks. Members that read_member()
 * does not know collect in `unknown`, and serialise() starts from them. A file that fails to load
 * is renamed before its path is handed out for writing.
 */
#include "shell/core/preferences.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/platform/files.hh"

namespace shell {
namespace {

using json = nlohmann::json;

// Bounds the search for a free name: the last one tried ends in ".damaged-100".
constexpr int max_damaged_copies = 100;
// A window larger than this in either direction is no window a user left.
constexpr std::uint32_t max_window_extent = 100000;

error bad(std::string what) {
  return make_error(errc::invalid_argument, std::move(what));
}

result<bool> read_bool(const json& value, std::string_view name) {
  if (!value.is_boolean())
    return unexpected<error>(bad("\"" + std::string(name) + "\" must be true or false"));
  return value.get<bool>();
}

// One of zoom_steps, also when written with a rounding error ("0.6700000001").
result<double> read_zoom(const json& value) {
  // Returns the matching step, not the number read, so `zoom` holds exactly a listed value:
  // 0.6700000001 is 1e-10 away from 0.67 and becomes 0.67, while 0.68 is refused. A whole 1 or 2
  // passes too.
  if (value.is_number()) {
    const double z = value.get<double>();
    for (double step : zoom_steps)
      if (std::fabs(z - step) < 1e-6) return step;
  }
  return unexpected<error>(
      bad("\"zoom\" must be one of 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, "
          "1.5, 1.75 and 2"));
}

result<window_place> read_place(const json& value) {
  const auto invalid = [] {
    return unexpected<error>(
        bad("\"window\" must be {\"x\", \"y\", \"width\", \"height\", "
            "\"maximized\"} with whole numbers and a flag"));
  };
  if (!value.is_object()) return invalid();
  window_place place;
  for (auto [name, coordinate] : {std::pair{"x", &place.x}, std::pair{"y", &place.y}}) {
    const auto it = value.find(name);
    // A number written with a fraction, even 10.0, is not an integer to the JSON library and is
    // refused.
    if (it == value.end() || !it->is_number_integer()) return invalid();
    // Read as 64 bits so that 2147483648, one past the largest coordinate, is refused here instead
    // of wrapping in the cast below. Negative coordinates are accepted.
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return invalid();
    *coordinate = static_cast<std::int32_t>(v);
  }
  for (auto [name, extent] :
       {std::pair{"width", &place.width}, std::pair{"height", &place.height}}) {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_number_integer()) return invalid();
    const auto v = it->get<std::int64_t>();
    // Both ends are inclusive: 1 and 100000 pass, 0 and 100001 do not.
    if (v < 1 || v > max_window_extent) return invalid();
    *extent = static_cast<std::uint32_t>(v);
  }
  const auto maximized = value.find("maximized");
  // This member may be missing, which leaves the flag false; the four numbers may not.
  if (maximized != value.end()) {
    if (!maximized->is_boolean()) return invalid();
    place.maximized = maximized->get<bool>();
  }
  return place;
}

json place_json(const window_place& p) {
  return {
      {"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}, {"maximized", p.maximized}};
}

// Reads one known member into `into`; false when `name` is not a known member.
result<bool> read_member(preferences& into, const std::string& name, const json& value) {
  // Each branch assigns to `into` only after its value has passed, so an error leaves that member
  // as it was.
  if (name == "background" || name == "autostart") {
    auto flag = read_bool(value, name);
    if (!flag) return unexpected<error>(std::move(flag).error());
    (name == "background" ? into.background : into.autostart) = *flag;
    return true;
  }
  if (name == "zoom") {
    auto zoom = read_zoom(value);
    if (!zoom) return unexpected<error>(std::move(zoom).error());
    into.zoom = *zoom;
    return true;
  }
  if (name == "window") {
    auto place = read_place(value);
    if (!place) return unexpected<error>(std::move(place).error());
    into.window = *place;
    return true;
  }
  return false;
}

}  // namespace

result<preferences> preferences::parse(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return preferences{};
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into an error.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return unexpected<error>(bad("not a JSON document"));
  if (!document.is_object()) return unexpected<error>(bad("not a JSON object"));
  preferences out;
  for (auto& [name, value] : document.items()) {
    // Three outcomes: an error ends the whole parse, true means the member was stored, and false
    // sends it to `unknown`. Known members absent from the document keep their defaults.
    auto known = read_member(out, name, value);
    if (!known) return unexpected<error>(std::move(known).error());
    if (!*known) out.unknown[name] = value;
  }
  return out;
}

std::string preferences::serialise() const {
  // Starting from the unknown members lets the known ones, written after them, win should a name
  // occur in both.
  json document = unknown;
  document["background"] = background;
  document["autostart"] = autostart;
  document["zoom"] = zoom;
  // Left out when no place is held, so reading the document back gives none again.
  if (window) document["window"] = place_json(*window);
  return document.dump(2) + "\n";
}

result<void> preferences::set(std::string_view name, const json& value) {
  // "window" is refused here although read_member() knows it. The check also means that
  // read_member() cannot answer false below, so only its error needs handling.
  if (name != "background" && name != "autostart" && name != "zoom")
    return unexpected<error>(bad("unknown setting \"" + std::string(name) + "\""));
  // The change is made on a copy that replaces this object only once the value has passed.
  preferences changed = *this;
  auto known = read_member(changed, std::string(name), value);
  if (!known) return unexpected<error>(std::move(known).error());
  *this = std::move(changed);
  return {};
}

json preferences::settings() const {
  return {{"background", background}, {"autostart", autostart}, {"zoom", zoom}};
}

loaded_preferences load_preferences(const std::filesystem::path& folder) {
  loaded_preferences out;
  const std::filesystem::path file = folder / preferences_file;
  std::error_code ec;
  const std::string text = files::read_text(file, ec);
  // A missing file is not damage: the path is still handed out, so a later save can create it.
  if (ec == std::errc::no_such_file_or_directory) {
    out.file = file;
    return out;
  }
  if (!ec) {
    auto read = preferences::parse(text);
    if (read) {
      out.values = std::move(*read);
      out.file = file;
      return out;
    }
    out.damaged = read.error().message;
  } else {
    out.damaged = ec.message();
  }
  // Kept for the user under another name, never overwritten.
  for (int n = 1; n <= max_damaged_copies; ++n) {
    // The first copy is preferences.json.damaged, the second preferences.json.damaged-2.
    std::filesystem::path aside = file;
    aside += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
    files::rename_new(file, aside, ec);
    if (!ec) {
      // Set only now that the old file is out of the way, so a save cannot replace it.
      out.file = file;
      return out;
    }
    // Only a taken name is worth another try. After any other failure, or when every name is
    // taken, `file` stays empty while `damaged` keeps the reason.
    if (ec != std::errc::file_exists) break;
  }
  return out;
}

result<void> save_preferences(const std::filesystem::path& file, const preferences& values) {
  std::error_code ec;
  files::replace_file(file, values.serialise(), ec);
  if (ec)
    return unexpected<error>(
        make_error(errc::platform, "cannot write " + file.string() + ": " + ec.message()));
  return {};
}

}  // namespace shell
