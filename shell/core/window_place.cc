#include "shell/core/window_place.hh"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace shell {
namespace {

// How much of a window's top edge must lie on a monitor for its title bar to be reachable.
constexpr std::int64_t grip = 64;
constexpr std::int64_t title_bar = 32;

struct box {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// A monitor's work area in logical pixels.
box logical_area(const monitor_info& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  const physical_rect& r = m.work_area.width > 0 ? m.work_area : m.bounds;
  return {static_cast<std::int64_t>(r.x / s), static_cast<std::int64_t>(r.y / s),
          static_cast<std::int64_t>(r.width / s), static_cast<std::int64_t>(r.height / s)};
}

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

std::int64_t shared_area(const box& a, const box& b) {
  return overlap(a.x, a.w, b.x, b.w) * overlap(a.y, a.h, b.y, b.h);
}

std::int64_t distance(const box& window, const box& area) {
  const auto gap = [](std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
    if (a + a_len < b) return b - (a + a_len);
    if (b + b_len < a) return a - (b + b_len);
    return std::int64_t{0};
  };
  return gap(window.x, window.w, area.x, area.w) + gap(window.y, window.h, area.y, area.h);
}

bool title_bar_reachable(const box& window, const std::vector<box>& areas) {
  const box top{window.x, window.y, window.w, title_bar};
  return std::any_of(areas.begin(), areas.end(), [&](const box& a) {
    return overlap(top.y, top.h, a.y, a.h) > 0 &&
           overlap(top.x, top.w, a.x, a.w) >= std::min(grip, window.w);
  });
}

}  // namespace

window_place fit_to_monitors(const window_place& saved, const std::vector<monitor_info>& monitors,
                             const std::optional<monitor_info>& primary) {
  if (monitors.empty()) return saved;
  std::vector<box> areas;
  areas.reserve(monitors.size());
  for (const auto& m : monitors) areas.push_back(logical_area(m));
  box window{saved.x, saved.y, saved.width, saved.height};

  // The monitor that holds the most of it; else the nearest; the primary on a tie of none.
  std::size_t chosen = 0;
  std::int64_t best_area = -1;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const std::int64_t shared = shared_area(window, areas[i]);
    const std::int64_t apart = distance(window, areas[i]);
    const bool is_primary = primary && monitors[i].name == primary->name;
    if (shared > best_area || (shared == best_area &&
                               (apart < best_distance || (apart == best_distance && is_primary)))) {
      chosen = i;
      best_area = shared;
      best_distance = apart;
    }
  }
  const box& area = areas[chosen];
  window.w = std::min(window.w, std::max<std::int64_t>(area.w, 1));
  window.h = std::min(window.h, std::max<std::int64_t>(area.h, 1));
  if (!title_bar_reachable(window, areas)) {
    window.x = std::clamp(window.x, area.x, area.x + area.w - window.w);
    window.y = std::clamp(window.y, area.y, area.y + area.h - window.h);
  }
  window_place out = saved;
  out.x = static_cast<std::int32_t>(window.x);
  out.y = static_cast<std::int32_t>(window.y);
  out.width = static_cast<std::uint32_t>(window.w);
  out.height = static_cast<std::uint32_t>(window.h);
  return out;
}

}  // namespace shell
