// "path": lexical path operations with the platform's rules (on Linux: POSIX, "/" only), and the
// platform's well-known folders. Nothing here touches the file system; `resolve` reads the
// current directory.
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "shell/core/services/services.hh"
#include "shell/platform/files.hh"

namespace shell::services {
namespace {

namespace fs = std::filesystem;

// Page texts are UTF-8 whatever the platform's encoding of paths.
constexpr auto& to_path = path_from_utf8;
constexpr auto& to_text = utf8_from_path;

// Testing one byte is enough for UTF-8 text: no byte of a multi-byte character equals '/' or '\\'.
bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

bool ends_with_separator(std::string_view text) {
  return !text.empty() && is_separator(text.back());
}

// A path taken apart: its root ("/", or "C:\" on Windows; may be empty) and its names, without
// the empty name that a trailing separator leaves.
struct parts {
  fs::path root;
  std::vector<fs::path> names;
};

// Keeps "." and ".." as ordinary names. Iterating a path merges repeated separators and yields an
// empty last name for a trailing one, which is dropped: "/a//b/" gives the root "/" and the names
// "a" and "b".
parts split(std::string_view text) {
  fs::path p = to_path(text);
  parts out{p.root_path(), {}};
  for (const fs::path& name : p.relative_path())
    if (!name.empty()) out.names.push_back(name);
  return out;
}

// /= adds a separator only where one is needed, so the root "/" and the name "a" give "/a", not
// "//a". `trailing` is ignored without names, since a bare root must not gain a second separator.
std::string assemble(const fs::path& root, const std::vector<fs::path>& names, bool trailing) {
  fs::path out = root;
  for (const auto& n : names) out /= n;
  std::string text = to_text(out);
  if (trailing && !names.empty()) text += static_cast<char>(fs::path::preferred_separator);
  return text;
}

}  // namespace

namespace paths {

// A trailing separator is ignored, so "/a/b/" gives "b", and a bare root gives itself. The suffix
// is cut only from a longer name: "a.txt" without ".txt" is "a", but ".txt" stays whole.
std::string basename(std::string_view path, std::string_view suffix) {
  if (path.empty()) return ".";
  parts p = split(path);
  if (p.names.empty()) return to_text(p.root);
  std::string name = to_text(p.names.back());
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
    name.resize(name.size() - suffix.size());
  return name;
}

// Drops the last name without interpreting it: "/a/b/" gives "/a", "/a" gives "/", "a" gives "."
// and "a/.." gives "a".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  parts p = split(path);
  if (p.names.empty()) return to_text(p.root);
  p.names.pop_back();
  if (p.names.empty()) return p.root.empty() ? "." : to_text(p.root);
  return assemble(p.root, p.names, false);
}

// The extension comes without its dot and from the last dot only: "x.tar.gz" gives "gz". A leading
// dot marks no extension, so ".profile" gives "", as does "a.".
std::string extname(std::string_view path) {
  std::string name = basename(path);
  if (name == "." || name == "..") return "";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) {
  return to_path(path).is_absolute();
}

// Uses `names` as a stack: a name is pushed, and ".." pops the one before it. "/a/./b/../c/"
// becomes "/a/c/", "/../a" becomes "/a", and "a/../../b" becomes "../b".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  parts p = split(path);
  std::vector<fs::path> names;
  for (auto& n : p.names) {
    if (n == ".") continue;
    if (n == "..") {
      // Only a real name can be cancelled. A ".." kept at the start of a relative path must stay,
      // or "../../a" would shrink to "a".
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
        continue;
      }
      if (!p.root.empty()) continue;  // nothing above the root
    }
    names.push_back(std::move(n));
  }
  // Everything cancelled out: "a/.." gives "." and "/a/.." gives "/".
  if (names.empty()) return p.root.empty() ? "." : to_text(p.root);
  return assemble(p.root, names, ends_with_separator(path));
}

std::string join(const std::vector<std::string>& items) {
  fs::path out;
  // Empty items are skipped because appending an empty path would add a trailing separator, which
  // normalize keeps. With nothing left to join, the answer is ".".
  for (const auto& item : items)
    if (!item.empty()) out /= to_path(item);  // a rooted item starts over
  return normalize(to_text(out));
}

std::string resolve(std::string_view base, const std::vector<std::string>& items) {
  fs::path out = to_path(base);
  for (const auto& item : items)
    if (!item.empty()) out /= to_path(item);
  std::string text = normalize(to_text(out));
  // normalize leaves at most one trailing separator, so one pop_back is enough. The root is
  // compared first because "/" would otherwise become an empty string.
  if (ends_with_separator(text) && text != to_text(to_path(text).root_path())) text.pop_back();
  return text;
}

}  // namespace paths

namespace {

// Folders that pages may name, and how each is found: a folder of the platform, or one below
// it named by the application's identifier.
struct directory {
  std::string_view name;
  known_folder platform_folder;
  bool per_app;
  std::string_view below;
};

// The size must match the rows: a spare slot would be value-initialized with an empty name, and a
// call with the directory "" would match it. Names must stay unique, as the lookup keeps the last
// match.
constexpr std::array<directory, 22> directories{{
    {"app_cache", known_folder::cache, true, ""},
    {"app_config", known_folder::config, true, ""},
    {"app_data", known_folder::data, true, ""},
    {"app_local_data", known_folder::local_data, true, ""},
    {"app_log", known_folder::local_data, true, "logs"},
    {"audio", known_folder::audio, false, ""},
    {"cache", known_folder::cache, false, ""},
    {"config", known_folder::config, false, ""},
    {"data", known_folder::data, false, ""},
    {"desktop", known_folder::desktop, false, ""},
    {"document", known_folder::document, false, ""},
    {"download", known_folder::download, false, ""},
    {"executable", known_folder::executable, false, ""},
    {"home", known_folder::home, false, ""},
    {"local_data", known_folder::local_data, false, ""},
    {"picture", known_folder::picture, false, ""},
    {"public", known_folder::public_share, false, ""},
    {"resource", known_folder::executable, false, ""},
    {"runtime", known_folder::runtime, false, ""},
    {"temp", known_folder::temp, false, ""},
    {"template", known_folder::templates, false, ""},
    {"video", known_folder::video, false, ""},
}};

std::string directory_names() {
  std::string out;
  for (const auto& d : directories) {
    if (!out.empty()) out += ", ";
    out += d.name;
  }
  return out;
}

}  // namespace

std::unique_ptr<plugin> make_path_service(const context& ctx) {
  // The commands outlive this call, so they capture copies of the identifier and the folder lookup
  // instead of a reference to `ctx`.
  std::string identifier = ctx.config.identifier;
  auto folders = ctx.folders;
  std::map<std::string, command_fn, std::less<>> commands;

  // Wraps a function of one path as a command. An error in reading "path" skips `op` and becomes
  // the answer. `op` may return text or a bool, as json takes both.
  auto on_path = [](auto op) -> command_fn {
    return [op](const call_args& args, engine_base&) -> result<json> {
      return args.string("path").transform([&](const std::string& path) { return json(op(path)); });
    };
  };
  commands["dirname"] = on_path(paths::dirname);
  commands["extname"] = on_path(paths::extname);
  commands["normalize"] = on_path(paths::normalize);
  commands["is_absolute"] = on_path(paths::is_absolute);
  commands["basename"] = [](const call_args& args, engine_base&) {
    return all(args.string("path"), args.optional_string("ext"))
        .transform([](const std::string& path, const std::optional<std::string>& ext) {
          return json(paths::basename(path, ext.value_or("")));
        });
  };
  commands["join"] = [](const call_args& args, engine_base&) {
    return args.strings("paths").transform(
        [](const std::vector<std::string>& list) { return json(paths::join(list)); });
  };
  commands["resolve"] = [](const call_args& args, engine_base&) {
    return args.strings("paths").and_then([](const std::vector<std::string>& list) -> result<json> {
      std::error_code ec;
      // Read anew on each call, so a change of the working directory takes effect at once.
      fs::path cwd = files::current_path(ec);
      if (ec) return fail(errc::platform, "cannot read the current directory: " + ec.message());
      return paths::resolve(to_text(cwd), list);
    });
  };
  commands["resolve_directory"] = [identifier, folders](const call_args& args, engine_base&) {
    return all(args.string("directory"), args.optional_string("path"))
        .and_then(
            [&](const std::string& name, const std::optional<std::string>& sub) -> result<json> {
              const directory* dir = nullptr;
              for (const auto& d : directories)
                if (d.name == name) dir = &d;
              if (!dir)
                return args.invalid("directory", "unknown directory \"" + name +
                                                     "\"; expected one of " + directory_names());
              // Has to be refused before the path is built: /= with an absolute path would discard
              // the folder in front of it.
              if (sub && paths::is_absolute(*sub))
                return args.invalid("path", "expected a relative path, got \"" + *sub + "\"");
              auto folder = folders(dir->platform_folder);
              if (!folder)
                return fail(errc::not_found,
                            "the folder \"" + name + "\" is not available on this system");
              fs::path out = *folder;
              // The order of these steps sets the nesting: "app_log" with the path "a.txt" gives
              // the local data folder, then the identifier, "logs" and "a.txt".
              if (dir->per_app) out /= to_path(identifier);
              if (!dir->below.empty()) out /= to_path(dir->below);
              if (sub && !sub->empty()) out /= to_path(*sub);
              return paths::normalize(to_text(out));
            });
  };
  return std::make_unique<table_service>("path", std::move(commands));
}

}  // namespace shell::services
