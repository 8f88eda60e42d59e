// PNG decoding through the Windows Imaging Component (no library of our own).
#ifdef _WIN32
#include <windows.h>

#include "shell/platform/png.hh"
// windows.h first
#include <wincodec.h>

#include <cstring>
#include <string>
#include <utility>

#include "shell/platform/win32/text.hh"

namespace shell::platform {
namespace {

// Releases a COM interface at the end of its scope.
template <class T>
struct com_ref {
  // Filled through &x.p by the creating calls, which overwrite it without a release, so it must
  // still be null then.
  T* p = nullptr;
  com_ref() = default;
  com_ref(const com_ref&) = delete;
  com_ref& operator=(const com_ref&) = delete;
  ~com_ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// COM for the calling thread for as long as the decode takes, unless the thread already has it.
struct com_apartment {
  // S_FALSE, for a thread already initialised this way, is a success too and needs its own
  // CoUninitialize. A thread in another COM mode gives a failure: COM stays usable there, and the
  // destructor must not undo it.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~com_apartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

auto cannot_decode(HRESULT hr) {
  return fail(errc::invalid_argument,
              "cannot decode the PNG image: " + win32::system_error_text(static_cast<DWORD>(hr)));
}

}  // namespace

// The checks run from cheap to costly: signature, length, header size, and only then COM and the
// decoder. A bad or oversized image fails with invalid_argument, a missing imaging component with
// platform.
result<decoded_png> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side,
                               std::uint64_t max_bytes) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < sizeof signature || std::memcmp(data.data(), signature, sizeof signature) != 0)
    return fail(errc::invalid_argument, "not a PNG image");
  // The stream below takes its length as a DWORD, so a larger size would be cut by the cast.
  if (data.size() > MAXDWORD) return fail(errc::invalid_argument, "the PNG image is too large");
  // The size in the header (IHDR, first after the signature) decides before any decoder runs.
  auto too_large = [&](std::uint64_t w, std::uint64_t h) {
    // The sides are tested first, then the decoded size at 4 bytes a pixel: 5000 x 4000 needs
    // 80,000,000 bytes.
    return w > max_side || h > max_side || w * h * 4 > max_bytes;
  };
  auto too_large_text = [](std::uint64_t w, std::uint64_t h) {
    return fail(errc::invalid_argument, "the PNG image is too large (" + std::to_string(w) + " x " +
                                            std::to_string(h) + " pixels)");
  };
  // After the 8-byte signature come the chunk's length at 8, its type at 12, the width at 16 and
  // the height at 20, so 24 bytes are the least that hold both. Data without IHDR there goes on to
  // the decoder.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](std::size_t at) {
      // PNG numbers are big-endian: the bytes 0, 0, 1, 0 make 256.
      return std::uint64_t{data[at]} << 24 | std::uint64_t{data[at + 1]} << 16 |
             std::uint64_t{data[at + 2]} << 8 | data[at + 3];
    };
    if (too_large(be32(16), be32(20))) return too_large_text(be32(16), be32(20));
  }

  // Declared before the COM references, so that it is destroyed after them and they are released
  // while COM is still up.
  com_apartment apartment;
  com_ref<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory.p));
  if (FAILED(hr))
    return fail(errc::platform, "the Windows Imaging Component is not available: " +
                                    win32::system_error_text(static_cast<DWORD>(hr)));
  com_ref<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(&stream.p))) return cannot_decode(hr);
  // The stream reads the caller's bytes in place; they outlive every object made here.
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                               static_cast<DWORD>(data.size()))))
    return cannot_decode(hr);
  com_ref<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder.p)) ||
      FAILED(hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)))
    return cannot_decode(hr);
  com_ref<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, &frame.p))) return cannot_decode(hr);
  UINT width = 0, height = 0;
  if (FAILED(hr = frame->GetSize(&width, &height))) return cannot_decode(hr);
  // Tested again on the decoder's own numbers, since these size the buffer and the header test may
  // have been passed over.
  if (too_large(width, height)) return too_large_text(width, height);
  com_ref<IWICFormatConverter> converter;
  if (FAILED(hr = factory->CreateFormatConverter(&converter.p)) ||
      FAILED(hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA,
                                        WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)))
    return cannot_decode(hr);
  decoded_png out;
  out.width = width;
  out.height = height;
  // Widening the first factor keeps the product out of 32-bit arithmetic on 64-bit builds.
  out.rgba.resize(std::size_t{width} * height * 4);
  // The null rectangle means the whole image; a stride of width * 4 packs the rows without
  // padding.
  if (FAILED(hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.rgba.size()),
                                        out.rgba.data())))
    return cannot_decode(hr);
  return out;
}

}  // namespace shell::platform
#endif
