// PNG decoding for the image page service, through the platform's own decoder: libpng on POSIX
// systems, the Windows Imaging Component on Windows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shell/base/result.hh"

namespace shell::platform {

struct decoded_png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight RGBA, rows top to bottom
};

// Fails with "not a PNG image", "the PNG image is too large (W x H pixels)" beyond `max_side`
// pixels a side or `max_bytes` of pixels, or "cannot decode the PNG image: " and the reason.
result<decoded_png> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side,
                               std::uint64_t max_bytes);

}  // namespace shell::platform
