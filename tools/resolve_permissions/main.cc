// resolve_permissions: turns the permission catalogue and the app's capability into the constant
// tables that the shell's permission check reads (grant and denial tables, area and command
// scopes), and writes a readable listing of what was granted.
//
//   resolve_permissions --catalogue AREA.json... --capability CAPABILITY.json
//                       [--out TABLES.cc --namespace NS] [--listing TABLES.txt] [--stats]
//
// reader.hh describes the input files, resolver.hh what is made of them and writer.hh the
// generated source. Any bad reference or malformed file ends the run with status 1 and a message
// naming it; no output file is written then.

#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/resolve_permissions/command_line.hh"
#include "tools/resolve_permissions/model.hh"
#include "tools/resolve_permissions/reader.hh"
#include "tools/resolve_permissions/resolver.hh"
#include "tools/resolve_permissions/writer.hh"

namespace resolve_permissions {
namespace {

outcome<void> run(const options& opt) {
  std::vector<area> areas;
  for (const auto& file : opt.catalogue) {
    auto a = read_area(file);
    if (!a) return failure(std::move(a).error());
    areas.push_back(std::move(a).value());
  }
  auto cap = read_capability(opt.capability);
  if (!cap) return failure(std::move(cap).error());
  auto res = resolve(areas, *cap);
  if (!res) return failure(std::move(res).error());
  const counts n = count(areas, *res);

  if (!opt.out.empty()) {
    if (auto written = write_file(opt.out, tables_source(*res, *cap, opt.ns)); !written)
      return written;
  }
  if (!opt.listing.empty()) {
    if (auto written = write_file(opt.listing, listing_text(*res, *cap, n)); !written)
      return written;
  }
  if (opt.stats) std::cout << counts_text(n, "");
  return {};
}

}  // namespace
}  // namespace resolve_permissions

int main(int argc, char** argv) {
  using namespace resolve_permissions;
  try {
    auto done = parse_options(argc, argv).and_then([](const options& opt) { return run(opt); });
    if (done) return 0;
    std::cerr << "resolve_permissions: " << done.error() << '\n';
  } catch (const std::exception& e) {
    // Only failures of the libraries themselves (out of memory) arrive here.
    std::cerr << "resolve_permissions: " << e.what() << '\n';
  }
  return 1;
}
