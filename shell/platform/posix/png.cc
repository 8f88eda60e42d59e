// PNG decoding through libpng's simplified reading interface.
#include "shell/platform/png.hh"

#include <png.h>

#include <string>

namespace shell::platform {

result<decoded_png> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side,
                               std::uint64_t max_bytes) {
  // The size test has to come first, since png_sig_cmp reads eight bytes that a shorter span does
  // not have.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0)
    return fail(errc::invalid_argument, "not a PNG image");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // Frees what libpng holds for the image on each return below, early failures included.
  struct release {
    png_image* p;
    ~release() { png_image_free(p); }
  } guard{&png};
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size()))
    return fail(errc::invalid_argument, std::string("cannot decode the PNG image: ") + png.message);
  // Only the header has been read here, so an oversized image is refused before its pixel buffer
  // is allocated. Widening to 64 bits first matters: 40000 x 40000 x 4 is 6400000000, which would
  // wrap in 32 bits.
  if (png.width > max_side || png.height > max_side ||
      std::uint64_t{png.width} * png.height * 4 > max_bytes)
    return fail(errc::invalid_argument, "the PNG image is too large (" + std::to_string(png.width) +
                                            " x " + std::to_string(png.height) + " pixels)");
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
  png.format = PNG_FORMAT_RGBA;
  decoded_png out;
  out.width = png.width;
  out.height = png.height;
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr))
    return fail(errc::invalid_argument, std::string("cannot decode the PNG image: ") + png.message);
  return out;
}

}  // namespace shell::platform
