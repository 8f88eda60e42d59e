// The tray icon's pictures for a StatusNotifierItem: the program's picture at the sizes a tray
// picks from, with the count drawn over its top-right corner (cairo), as the item's IconPixmap.
#pragma once

#include <glib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shell::platform::tray {

// A straight-RGBA picture, rows top to bottom.
struct picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The sizes the item offers, in pixels square: a panel's icon at scale 1 and 2.
inline constexpr int pixmap_sizes[] = {24, 48};

// What is drawn over the picture: a short text in a badge, a dot, or nothing.
struct count {
  std::string text;
  bool mark = false;
  bool none() const { return text.empty() && !mark; }
};

// The item's IconPixmap, a(iiay): one entry per size, ARGB32 in network byte order (straight
// alpha). A floating reference. `source` must hold width * height * 4 bytes.
GVariant* icon_pixmaps(const picture& source, const count& shown);

}  // namespace shell::platform::tray
