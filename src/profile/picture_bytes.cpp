/*
 * Turns untrusted picture bytes into pixels and pixels back into PNG. Decoding goes through fixed
 * gates: the leading bytes give the kind, the header gives the size, the size is held against the
 * caller's limits, and only then does SDL_image run. The fill step crops and resamples a decoded
 * surface, and the PNG step encodes one into memory through a small SDL_RWops writer. Failures
 * come back as nullptr or nullopt, and returned surfaces belong to the caller.
 */
#include "profile/picture_bytes.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "log/log.h"

namespace {

// Reads four bytes, highest first: 00 00 04 38 gives 1080. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended. The caller must have checked that at + 4 bytes exist.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
unsigned be16(std::string_view b, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}

std::optional<PictureSize> pngSize(std::string_view b) {
  // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
  if (b.size() < 24 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
  // Bytes 0-7 are the signature, 8-11 the chunk length, 12-15 its type, 16-19 the width and 20-23
  // the height, hence the minimum of 24 above.
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  // Larger values would not fit the int fields of PictureSize.
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return std::nullopt;
  return PictureSize{static_cast<int>(w), static_cast<int>(h)};
}

// Expects bytes already recognised as JPEG, so the walk starts at 2, just after the FF D8 that
// opens the file.
std::optional<PictureSize> jpegSize(std::string_view b) {
  // Walk the markers up to the first start of frame (SOF0..SOF15 but DHT, JPG, DAC).
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    const auto m = static_cast<unsigned char>(b[i + 1]);
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
      i += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end, or scan data before any frame
    const unsigned len = be16(b, i + 2);
    // The length includes its own two bytes, so less than 2 is broken.
    if (len < 2) return std::nullopt;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // Length (2), precision (1), height (2) and width (2) make the 7; with the two marker bytes
      // before them, 9 bytes must be present from i.
      if (len < 7 || i + 9 > b.size()) return std::nullopt;
      const unsigned h = be16(b, i + 5), w = be16(b, i + 7);
      // A height of 0 means "defined later" (DNL), which no camera writes; refuse it.
      if (w == 0 || h == 0) return std::nullopt;
      return PictureSize{static_cast<int>(w), static_cast<int>(h)};
    }
    // A segment at 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
    i += 2 + len;
  }
  return std::nullopt;
}

// An SDL_RWops that writes into a growing buffer.
struct Sink {
  // Lives on the stack of PictureBytes_png; the callbacks below reach it through data1.
  std::string bytes;
  std::size_t pos = 0;
};
Sint64 sinkSize(SDL_RWops* rw) {
  return static_cast<Sint64>(static_cast<Sink*>(rw->hidden.unknown.data1)->bytes.size());
}
Sint64 sinkSeek(SDL_RWops* rw, Sint64 offset, int whence) {
  Sink& s = *static_cast<Sink*>(rw->hidden.unknown.data1);
  Sint64 base = whence == RW_SEEK_SET   ? 0
                : whence == RW_SEEK_CUR ? static_cast<Sint64>(s.pos)
                                        : static_cast<Sint64>(s.bytes.size());
  const Sint64 to = base + offset;
  // A position before the start is refused, but one past the end is allowed: the next write grows
  // the buffer and the gap is filled with zeros.
  if (to < 0) return -1;
  s.pos = static_cast<std::size_t>(to);
  return to;
}
size_t sinkRead(SDL_RWops*, void*, size_t, size_t) {
  return 0;
}
size_t sinkWrite(SDL_RWops* rw, const void* p, size_t size, size_t n) {
  Sink& s = *static_cast<Sink*>(rw->hidden.unknown.data1);
  const std::size_t len = size * n;
  // Grows only when the write passes the end, so going back to overwrite earlier bytes keeps what
  // follows them.
  if (s.pos + len > s.bytes.size()) s.bytes.resize(s.pos + len);
  std::memcpy(s.bytes.data() + s.pos, p, len);
  s.pos += len;
  return n;
}
int sinkClose(SDL_RWops* rw) {
  // Frees only the SDL_RWops; the bytes must outlive it, as they are read after closing.
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

PictureKind PictureBytes_kind(std::string_view b) {
  static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view(kPng, 8)) return PictureKind::Png;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF)
    return PictureKind::Jpeg;
  return PictureKind::None;
}

std::optional<PictureSize> PictureBytes_size(std::string_view b) {
  switch (PictureBytes_kind(b)) {
    case PictureKind::Png:
      return pngSize(b);
    case PictureKind::Jpeg:
      return jpegSize(b);
    default:
      return std::nullopt;
  }
}

SDL_Surface* PictureBytes_decode(std::string_view bytes, int maxW, int maxH, const char* who) {
  const PictureKind kind = PictureBytes_kind(bytes);
  if (kind == PictureKind::None) {
    logging::error(who, "not a PNG or JPEG picture");
    return nullptr;
  }
  // Checked before decoding, so a small file that claims a huge picture is turned away before its
  // pixels are allocated.
  const auto size = PictureBytes_size(bytes);
  if (!size) {
    logging::error(who, "the picture's header is broken");
    return nullptr;
  }
  if (size->w > maxW || size->h > maxH) {
    logging::error(who, std::string("the picture is ") + std::to_string(size->w) + " x " +
                            std::to_string(size->h) + ", larger than " + std::to_string(maxW) +
                            " x " + std::to_string(maxH));
    return nullptr;
  }
  // Reads the caller's bytes in place, without a copy. The 1 passed to the loader below makes it
  // close rw on success and on failure alike, so rw must not be closed here again.
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return nullptr;
  // The loader is chosen by the content, so a GIF named .png never reaches a decoder.
  SDL_Surface* raw = IMG_LoadTyped_RW(rw, 1, kind == PictureKind::Png ? "PNG" : "JPG");
  if (!raw) {
    logging::error(who, std::string("the picture does not decode (") + IMG_GetError() + ")");
    return nullptr;
  }
  SDL_Surface* out = nullptr;
  // On a mismatch out stays null: the limits were checked against the header's size, not this one.
  if (raw->w == size->w && raw->h == size->h)
    out = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
  else
    logging::warning(who, "the picture decodes to another size than its header says");
  SDL_FreeSurface(raw);
  return out;
}

SDL_Surface* PictureBytes_fill(SDL_Surface* src, int w, int h) {
  if (!src || w <= 0 || h <= 0 || src->w <= 0 || src->h <= 0) return nullptr;
  // in is either src itself or a converted copy; only the copy may be freed, since src stays the
  // caller's.
  SDL_Surface* in = src->format->format == SDL_PIXELFORMAT_RGBA32
                        ? src
                        : SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0);
  if (!in) return nullptr;
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!out) {
    if (in != src) SDL_FreeSurface(in);
    return nullptr;
  }
  // The centred part with the target's proportions.
  double cw = in->w, ch = in->h;
  // Compares the proportions by cross-multiplying. For 4000 x 3000 into 100 x 100, 400000 >
  // 300000, so the width is cut to 3000; cx becomes 500, cy 0, and both steps 30.
  if (cw * h > ch * w)
    cw = ch * w / h;
  else
    ch = cw * h / w;
  const double cx = (in->w - cw) / 2, cy = (in->h - ch) / 2;
  const double sx = cw / w, sy = ch / h;  // source pixels per target pixel

  // Each target pixel averages the source area it covers, with partial edge
  // pixels weighted; colours are premultiplied so transparent parts give no fringe.
  struct Span {
    // The source pixels along one axis that feed one target pixel: weight[k] belongs to pixel
    // first + k.
    int first = 0;
    std::vector<double> weight;
  };
  auto spans = [](double start, double step, int count, int limit) {
    std::vector<Span> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      // With start 0 and step 2.5, target pixel 1 covers 2.5 to 5: first is 2 and the weights are
      // 0.5, 1, 1.
      double a = start + i * step, b = a + step;
      // With step 0.5, target pixel 1 covers 0.5 to 1, which is widened to 0.25 to 1.25: weights
      // 0.75 and 0.25 blend two neighbours.
      if (step < 1) {  // enlarging: one source pixel's worth around the centre
        const double mid = (a + b) / 2;
        a = mid - 0.5;
        b = mid + 0.5;
      }
      // Clipping at the picture's edge can leave weights that sum to less than usual; dividing by
      // the total later makes up for it.
      a = std::max(0.0, a);
      b = std::min(static_cast<double>(limit), b);
      Span& s = out[static_cast<std::size_t>(i)];
      s.first = std::min(limit - 1, static_cast<int>(std::floor(a)));
      for (int p = s.first; p < limit && p < b; ++p)
        s.weight.push_back(std::min<double>(p + 1, b) - std::max<double>(p, a));
      // Keeps at least one weight per span, so the total below cannot be zero.
      if (s.weight.empty()) s.weight.push_back(1);
    }
    return out;
  };
  // The area weights split into a row part and a column part, so each axis is worked out once and
  // the two are multiplied per pixel.
  const std::vector<Span> xs = spans(cx, sx, w, in->w), ys = spans(cy, sy, h, in->h);
  SDL_LockSurface(in);
  SDL_LockSurface(out);
  for (int ty = 0; ty < h; ++ty) {
    const Span& ry = ys[static_cast<std::size_t>(ty)];
    auto* orow = static_cast<Uint8*>(out->pixels) + ty * out->pitch;
    for (int tx = 0; tx < w; ++tx) {
      const Span& rx = xs[static_cast<std::size_t>(tx)];
      double r = 0, g = 0, b = 0, a = 0, total = 0;
      for (std::size_t j = 0; j < ry.weight.size(); ++j) {
        const auto* irow =
            static_cast<const Uint8*>(in->pixels) + (ry.first + static_cast<int>(j)) * in->pitch;
        for (std::size_t i = 0; i < rx.weight.size(); ++i) {
          const Uint8* p = irow + 4 * (rx.first + static_cast<int>(i));
          const double wgt = ry.weight[j] * rx.weight[i];
          // An opaque red pixel averaged evenly with a transparent one stays full red (255) with
          // alpha 128, instead of darkening towards the hidden colour.
          const double pa = p[3] * wgt;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          total += wgt;
        }
      }
      Uint8* o = orow + 4 * tx;
      if (a > 0) {
        o[0] = static_cast<Uint8>(std::lround(std::clamp(r / a, 0.0, 255.0)));
        o[1] = static_cast<Uint8>(std::lround(std::clamp(g / a, 0.0, 255.0)));
        o[2] = static_cast<Uint8>(std::lround(std::clamp(b / a, 0.0, 255.0)));
      } else {
        // A fully transparent result has no colour to divide out, so it is written as black.
        o[0] = o[1] = o[2] = 0;
      }
      o[3] = static_cast<Uint8>(std::lround(std::clamp(total > 0 ? a / total : 0.0, 0.0, 255.0)));
    }
  }
  SDL_UnlockSurface(out);
  SDL_UnlockSurface(in);
  if (in != src) SDL_FreeSurface(in);
  return out;
}

std::optional<std::string> PictureBytes_png(SDL_Surface* src) {
  if (!src) return std::nullopt;
  Sink sink;
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return std::nullopt;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->size = sinkSize;
  rw->seek = sinkSeek;
  rw->read = sinkRead;
  rw->write = sinkWrite;
  rw->close = sinkClose;
  rw->hidden.unknown.data1 = &sink;
  // The 1 makes the writer close rw, which calls sinkClose and frees it on either outcome.
  const int rc = IMG_SavePNG_RW(src, rw, 1);
  if (rc != 0 || sink.bytes.empty()) {
    logging::error("Picture", std::string("PNG encoding failed (") + IMG_GetError() + ")");
    return std::nullopt;
  }
  // The explicit move is needed because bytes is a member; a plain return would copy it.
  return std::move(sink.bytes);
}

std::optional<std::string> PictureBytes_readFile(const std::string& path, std::size_t maxBytes) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // One byte more than allowed: with a limit of 10, reading 11 proves the file is too large, even
  // if it grew after the size check.
  bytes.resize(maxBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the stream's fail state, so the count decides here, not
  // the state. An empty file gives an empty string, not nullopt.
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > maxBytes) return std::nullopt;  // grew since the size was read
  bytes.resize(got);
  return bytes;
}
