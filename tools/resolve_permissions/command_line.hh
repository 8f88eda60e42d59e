// The resolver's command line:
//
//   resolve_permissions --catalogue AREA.json... --capability CAPABILITY.json
//                       [--out TABLES.cc --namespace NS] [--listing TABLES.txt] [--stats]
#pragma once

#include <string>
#include <vector>

#include "tools/resolve_permissions/model.hh"

namespace resolve_permissions {

struct options {
  std::vector<std::string> catalogue;  // area files
  std::string capability;
  std::string out;      // generated source; none when empty
  std::string listing;  // readable listing; none when empty
  std::string ns;       // C++ namespace of the generated source
  bool stats = false;   // print the counts
};

// The options, or what is wrong with the arguments followed by the usage.
outcome<options> parse_options(int argc, char** argv);

}  // namespace resolve_permissions
