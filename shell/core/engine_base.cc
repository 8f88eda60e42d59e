#include "shell/core/detail/engine_base.hh"

namespace shell {

bool engine_base::is_builtin(std::string_view origin_or_url) const {
  // "<scheme>://<host>" followed by nothing, a port-free path, a query or a fragment.
  std::string prefix = std::string(builtin_scheme()) + "://" + std::string(builtin_host());
  if (origin_or_url.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = origin_or_url.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace shell
