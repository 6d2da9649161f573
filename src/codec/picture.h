#pragma once
// Pictures from players, decoded within bounds and written back plainly,
// shared by the game and the server. A PNG or JPEG is only ever decoded
// here with a bound on its size, on its JPEG scans, on the memory the
// decoder takes and on its time (a stop test asked all along the way), so a
// picture made to be slow or huge costs a little work before it is refused.
// libpng and libjpeg(-turbo) do the decoding and the writing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

enum class PictureFormat { None, Png, Jpeg };

// What the bytes start like: the PNG signature or a JPEG start of image.
PictureFormat pictureFormat(std::string_view bytes);

struct PictureBounds {
  int maxSide = 1024;                    // width and height, each
  int maxScans = 64;                     // JPEG scans (a progressive picture has about 10)
  std::size_t maxMemory = 64u << 20;     // what the JPEG decoder may allocate
  std::function<bool()> stop = nullptr;  // true: out of time (or wanted no more)
};

// Decoded pixels: width x height RGBA, 8 bits a channel, rows packed.
struct Pixels {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  bool opaque() const;
};

struct Decoded {
  PictureFormat format = PictureFormat::None;
  std::optional<Pixels> pixels;
  std::string error;  // why there are none, in words for a log line or an answer
};

// Decodes PNG or JPEG bytes (the content decides) within `bounds`. Only the
// pixels are read: every PNG chunk but the image, palette and transparency
// is skipped unread, so no text or profile is ever inflated, and the image
// data is inflated only as far as its rows need.
Decoded decodePicture(std::string_view bytes, const PictureBounds& bounds = {});

// The picture shrunk, by area averaging, to fit within maxSide x maxSide
// with its proportions (a smaller one is returned as it is).
Pixels fitPicture(const Pixels& in, int maxSide);

// Plain PNG bytes (IHDR, IDAT, IEND only; RGB when opaque, else RGBA), or
// nothing when the writer fails.
std::optional<std::string> encodePng(const Pixels& p);
// Baseline JPEG bytes at `quality` (alpha dropped), or nothing on failure.
std::optional<std::string> encodeJpeg(const Pixels& p, int quality = 90);

}  // namespace codec
