/*
 * Builds an options value from argv in one left-to-right pass and then checks it as a whole, so
 * the flags may come in any order. Values are stored unexamined during the pass; check_options,
 * run last, decides whether the combination can be used. Failures come back as text, followed by
 * the usage except when the namespace is at fault.
 */
#include "tools/resolve_permissions/command_line.hh"

#include <cstddef>
#include <string_view>
#include <utility>

namespace resolve_permissions {
namespace {

constexpr const char* usage =
    "usage: resolve_permissions --catalogue AREA.json... --capability CAPABILITY.json\n"
    "                           [--out TABLES.cc --namespace NS] [--listing FILE.txt] [--stats]\n";

// One or more identifiers joined by "::".
bool valid_namespace(std::string_view ns) {
  if (ns.empty()) return false;
  std::size_t start = 0;
  while (true) {
    // For "a::b" the first round takes "a" and moves start to 3; the second finds no separator and
    // ends on "b". A leading, trailing or doubled "::" leaves an empty part, which is refused.
    const auto end = ns.find("::", start);
    const auto part = ns.substr(start, end == std::string_view::npos ? ns.npos : end - start);
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    for (char c : part) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 2;
  }
}

outcome<void> check_options(const options& o) {
  if (o.catalogue.empty()) return failure(std::string("no catalogue file given\n") + usage);
  if (o.capability.empty()) return failure(std::string("no capability file given\n") + usage);
  // An empty namespace is invalid too, so this also catches --out given without --namespace.
  if (!o.out.empty() && !valid_namespace(o.ns))
    return failure("--out needs --namespace with a C++ namespace name, not " + in_quotes(o.ns));
  return {};
}

}  // namespace

outcome<options> parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--catalogue") {
      // Stops at the next "--" argument; a repeated --catalogue adds to the list.
      while (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
        o.catalogue.emplace_back(argv[++i]);
      continue;
    }
    if (arg == "--stats") {
      o.stats = true;
      continue;
    }
    std::string* value = arg == "--capability"  ? &o.capability
                         : arg == "--out"       ? &o.out
                         : arg == "--listing"   ? &o.listing
                         : arg == "--namespace" ? &o.ns
                                                : nullptr;
    if (!value) return failure("unknown argument " + in_quotes(arg) + "\n" + usage);
    if (i + 1 >= argc) return failure(std::string(arg) + " needs a value\n" + usage);
    *value = argv[++i];
  }
  if (auto checked = check_options(o); !checked) return failure(std::move(checked).error());
  return o;
}

}  // namespace resolve_permissions
