// "image": straight-RGBA pictures that pages hold by resource id: made from raw pixels or from a
// PNG file's bytes, read back as pixels and size, and freed through "plugin:resources|close".
#include <filesystem>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "shell/core/services/services.hh"
#include "shell/platform/files.hh"
#include "shell/platform/png.hh"

namespace shell::services {
namespace {

struct image final : resource {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Limits for decoded pictures, so that a small file cannot claim gigabytes.
constexpr std::uint32_t max_png_side = 16384;
constexpr std::uint64_t max_png_bytes = std::uint64_t{256} << 20;
// Largest file that from_path reads: the bridge's own message limit.
constexpr std::uintmax_t max_file_bytes = std::uintmax_t{64} << 20;

result<image> decode_png(std::span<const std::uint8_t> data) {
  auto png = platform::decode_png(data, max_png_side, max_png_bytes);
  if (!png) return unexpected<error>(std::move(png).error());
  image out;
  out.width = png->width;
  out.height = png->height;
  out.rgba = std::move(png->rgba);
  return out;
}

result<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::filesystem::path p = path_from_utf8(path);
  std::error_code ec;
  auto size = files::file_size(p, ec);
  if (ec) return fail(errc::not_found, "cannot read \"" + path + "\": " + ec.message());
  if (size > max_file_bytes)
    return fail(errc::invalid_argument, "cannot read \"" + path + "\": larger than 64 MiB");
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (!files::read_file(p, data)) return fail(errc::platform, "cannot read \"" + path + "\"");
  return data;
}

// Keeps the picture for the calling page and answers its resource id.
auto store(resource_table& table, const call_args& args) {
  return [&table, &args](image img) {
    return json(
        table.add(std::string(args.caller_window()), std::make_shared<image>(std::move(img))));
  };
}

result<std::shared_ptr<image>> find_image(const resource_table& table, const call_args& args) {
  return resource_id(args).and_then([&](std::uint32_t rid) -> result<std::shared_ptr<image>> {
    if (auto img = table.get_as<image>(rid)) return img;
    return fail(errc::not_found, invalid_rid_text(rid));
  });
}

}  // namespace

std::unique_ptr<plugin> make_image_service(const std::shared_ptr<resource_table>& table) {
  std::map<std::string, command_fn, std::less<>> commands;

  commands["new"] = [table](const call_args& args, engine_base&) {
    constexpr std::uint64_t max_side = std::numeric_limits<std::uint32_t>::max();
    return all(args.unsigned_integer("width", max_side), args.unsigned_integer("height", max_side),
               args.byte_array("rgba"))
        .and_then([&](std::uint64_t width, std::uint64_t height,
                      std::vector<std::uint8_t> rgba) -> result<image> {
          std::uint64_t pixels = width * height;  // both below 2^32: no overflow
          if (rgba.size() % 4 != 0 || rgba.size() / 4 != pixels)
            return args.invalid("rgba", "expected " + std::to_string(width) + " x " +
                                            std::to_string(height) + " x 4 bytes, got " +
                                            std::to_string(rgba.size()));
          image img;
          img.width = static_cast<std::uint32_t>(width);
          img.height = static_cast<std::uint32_t>(height);
          img.rgba = std::move(rgba);
          return img;
        })
        .transform(store(*table, args));
  };

  // The PNG file's bytes: as the call's binary body, or as the array "bytes".
  commands["from_bytes"] = [table](const call_args& args, engine_base&) {
    auto data =
        args.bytes() ? result<std::vector<std::uint8_t>>(*args.bytes()) : args.byte_array("bytes");
    return std::move(data)
        .and_then([](const std::vector<std::uint8_t>& png) { return decode_png(png); })
        .transform(store(*table, args));
  };

  commands["from_path"] = [table](const call_args& args, engine_base&) {
    return args.string("path")
        .and_then(read_file)
        .and_then([](const std::vector<std::uint8_t>& png) { return decode_png(png); })
        .transform(store(*table, args));
  };

  commands["rgba"] = [table](const call_args& args, engine_base&) {
    return find_image(*table, args).transform([](const std::shared_ptr<image>& img) {
      return json(img->rgba);
    });
  };

  commands["size"] = [table](const call_args& args, engine_base&) {
    return find_image(*table, args).transform([](const std::shared_ptr<image>& img) {
      return json{{"width", img->width}, {"height", img->height}};
    });
  };

  return std::make_unique<table_service>("image", std::move(commands));
}

}  // namespace shell::services
