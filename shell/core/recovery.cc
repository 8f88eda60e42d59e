#include "shell/core/recovery.hh"

#include <algorithm>

#include "shell/core/url.hh"

namespace shell {

crash_limiter::verdict crash_limiter::failed(clock::time_point now) {
  if (stopped_) return verdict::stop;
  std::erase_if(recent_, [now](clock::time_point t) { return now - t >= period; });
  recent_.push_back(now);
  if (recent_.size() < limit) return verdict::load_again;
  stopped_ = true;
  recent_.clear();
  return verdict::stop;
}

void crash_limiter::restart() {
  recent_.clear();
  stopped_ = false;
}

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `url` starts with the origin `origin` ("<scheme>://<host>", its scheme in any case) and goes
// on with nothing, a path, a query or a fragment: no port, no longer host.
bool of_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.size() < origin.size()) return false;
  for (std::size_t i = 0; i < origin.size(); ++i)
    if (lower(url[i]) != lower(origin[i])) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

bool navigation_allowed(std::string_view url, std::string_view builtin_origin,
                        navigation_frame frame) {
  const std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") return url.substr(scheme.size(), 3) == "://";
  if (of_origin(url, builtin_origin)) return true;
  if (frame == navigation_frame::child)
    return scheme == "about" || scheme == "data" || scheme == "blob";
  return false;
}

}  // namespace shell
