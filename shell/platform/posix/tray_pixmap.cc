/*
 * Turns one straight-RGBA picture into a D-Bus array of ARGB pixmaps, with a badge or a dot drawn
 * on top. The picture is converted once to a premultiplied cairo surface, and each offered size is
 * scaled from that same surface. The count is drawn after scaling, in target pixels, then the
 * result is read back, un-premultiplied and packed as A, R, G, B bytes. A picture with zero width
 * or height gives an empty array.
 */
#include "shell/platform/posix/tray_pixmap.hh"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace shell::platform::tray {
namespace {

// The badge's colours: white on red, the colours an unread count has on most desktops.
constexpr double badge_red[] = {0.85, 0.11, 0.14};

// Owns the surface; copying is deleted because two owners would destroy it twice.
struct surface_handle {
  cairo_surface_t* s;
  explicit surface_handle(cairo_surface_t* surface) : s(surface) {}
  ~surface_handle() { cairo_surface_destroy(s); }
  surface_handle(const surface_handle&) = delete;
  surface_handle& operator=(const surface_handle&) = delete;
};

struct context_handle {
  cairo_t* cr;
  explicit context_handle(cairo_surface_t* target) : cr(cairo_create(target)) {}
  ~context_handle() { cairo_destroy(cr); }
  context_handle(const context_handle&) = delete;
  context_handle& operator=(const context_handle&) = delete;
};

// Adding 127 before the division rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
// 100. The result never exceeds alpha, as premultiplied pixels require.
std::uint8_t premultiplied(std::uint8_t channel, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

// Undoes premultiplied() up to rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199, not the
// 200 it began as. Alpha must not be zero, which the caller tests; the cap covers a channel larger
// than its alpha.
std::uint8_t straight(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

// The source picture as a cairo surface (premultiplied ARGB32 in the machine's byte order).
cairo_surface_t* source_surface(const picture& p) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are stepped by cairo's stride, in bytes, since it may be larger than w * 4.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    const std::uint8_t* in = p.rgba.data() + static_cast<std::size_t>(y) * p.width * 4;
    for (int x = 0; x < w; ++x, in += 4) {
      const std::uint8_t a = in[3];
      // ARGB32 is a native-endian 32-bit word, so the channels are placed by shifts and not by
      // byte position.
      row[x] = (std::uint32_t{a} << 24) | (std::uint32_t{premultiplied(in[0], a)} << 16) |
               (std::uint32_t{premultiplied(in[1], a)} << 8) | premultiplied(in[2], a);
    }
  }
  // Cairo must be told that the pixels were written behind its back before it draws from them.
  cairo_surface_mark_dirty(s);
  return s;
}

void draw_badge(cairo_t* cr, int size, const std::string& text) {
  // At size 24 the badge is 14 high with a font size of 10.92. Its width is the text's plus 6.3,
  // but at least 14, so one narrow digit sits in a circle, and at most 24, so the badge stays
  // inside the icon.
  const double height = std::round(size * 0.58);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, height * 0.78);
  cairo_text_extents_t extents{};
  cairo_text_extents(cr, text.c_str(), &extents);
  const double width = std::min<double>(size, std::max(height, extents.width + height * 0.45));
  const double x = size - width, radius = height / 2;
  cairo_new_sub_path(cr);
  // The left half circle runs from bottom to top and the right one back down; cairo joins them
  // with the top edge, and closing the path adds the bottom edge.
  cairo_arc(cr, x + radius, radius, radius, M_PI / 2, 3 * M_PI / 2);
  cairo_arc(cr, size - radius, radius, radius, 3 * M_PI / 2, M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, badge_red[0], badge_red[1], badge_red[2]);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The bearings are the offset from the text origin to its ink, so subtracting them centres the
  // visible glyphs.
  cairo_move_to(cr, x + (width - extents.width) / 2 - extents.x_bearing,
                (height - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, text.c_str());
}

void draw_dot(cairo_t* cr, int size) {
  const double radius = size * 0.2;
  cairo_arc(cr, size - radius, radius, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, badge_red[0], badge_red[1], badge_red[2]);
  cairo_fill(cr);
}

// One size of the picture with the count drawn, as (iiay).
GVariant* one_pixmap(cairo_surface_t* source, const picture& p, int size, const count& shown) {
  surface_handle target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  {
    context_handle c(target.s);
    // Each axis has its own factor, so a picture that is not square is stretched to fill the
    // square: 64 x 32 at size 24 scales by 0.375 and 0.75.
    cairo_scale(c.cr, static_cast<double>(size) / p.width, static_cast<double>(size) / p.height);
    cairo_set_source_surface(c.cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(c.cr), CAIRO_EXTEND_PAD);  // no faded edges
    cairo_paint(c.cr);
    // The badge and the dot are measured in target pixels, so the picture's scale must be gone
    // before they are drawn.
    cairo_identity_matrix(c.cr);
    if (!shown.text.empty())
      draw_badge(c.cr, size, shown.text);
    else if (shown.mark)
      draw_dot(c.cr, size);
  }
  cairo_surface_flush(target.s);
  const unsigned char* data = cairo_image_surface_get_data(target.s);
  const int stride = cairo_image_surface_get_stride(target.s);
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(size) * size * 4);
  std::uint8_t* out = argb.data();
  for (int y = 0; y < size; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x, out += 4) {
      // Fully transparent pixels are written as zeros, as straight() would divide by zero.
      const std::uint32_t px = row[x], a = px >> 24;
      out[0] = static_cast<std::uint8_t>(a);
      out[1] = a ? straight((px >> 16) & 0xff, a) : 0;
      out[2] = a ? straight((px >> 8) & 0xff, a) : 0;
      out[3] = a ? straight(px & 0xff, a) : 0;
    }
  }
  // The bytes are copied into the variant, so argb may go at the return; "@ay" below takes over
  // the floating reference.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(),
                                              sizeof(std::uint8_t));
  return g_variant_new("(ii@ay)", size, size, bytes);
}

}  // namespace

GVariant* icon_pixmaps(const picture& source, const count& shown) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (source.width && source.height) {
    surface_handle s(source_surface(source));
    for (int size : pixmap_sizes)
      g_variant_builder_add_value(&pixmaps, one_pixmap(s.s, source, size, shown));
  }
  return g_variant_builder_end(&pixmaps);
}

}  // namespace shell::platform::tray
