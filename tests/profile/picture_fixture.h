/*
 * Paints surfaces from a colour function and turns them into PNG bytes in memory, or into JPEG
 * bytes by way of a scratch file. The byte makers all start from makeSurface(), whose result the
 * caller must free, and they free it before returning. Files are written and read in binary mode
 * so that the bytes stay exact, and a TempDir keeps such files for as long as the object lives.
 */
#pragma once
// Pictures made by the tests themselves (PNG and JPEG bytes of known colours)
// and a private temporary folder.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "profile/picture_bytes.h"

namespace picture_test {

struct Rgb {
  Uint8 r, g, b;
};

inline SDL_Surface* makeSurface(int w, int h, const std::function<Rgb(int, int)>& colour) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_LockSurface(s);
  for (int y = 0; y < h; ++y) {
    // Steps by pitch, not by 4 * w, because SDL may pad the rows.
    auto* row = static_cast<Uint8*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      row[4 * x] = c.r;
      row[4 * x + 1] = c.g;
      row[4 * x + 2] = c.b;
      row[4 * x + 3] = 255;
    }
  }
  SDL_UnlockSurface(s);
  return s;
}

inline std::string pngBytes(int w, int h, const std::function<Rgb(int, int)>& colour) {
  SDL_Surface* s = makeSurface(w, h, colour);
  auto png = PictureBytes_png(s);
  SDL_FreeSurface(s);
  // A failed encoding shows up as an empty string.
  return png.value_or("");
}

inline std::string solidPng(int w, int h, Rgb c) {
  return pngBytes(w, h, [c](int, int) { return c; });
}

// JPEG is lossy, so colours come back close but not exact. The scratch file stays on disk for the
// caller to remove.
inline std::string jpegBytes(int w, int h, Rgb c, const std::filesystem::path& scratch) {
  SDL_Surface* s = makeSurface(w, h, [c](int, int) { return c; });
  IMG_SaveJPG(s, scratch.c_str(), 90);
  SDL_FreeSurface(s);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A minimal GIF (1 x 1).
inline std::string gifBytes() {
  static const unsigned char gif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0,    0x80, 0, 0,    0, 0,
      0,    0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1, 0, 0,    0,    0, 0x2c, 0, 0,
      0,    0,    1,    0,    1,    0,    0, 2, 2, 0x44, 1,    0, 0x3b};
  return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

// The chunk types of PNG bytes, in order ("" entries never appear).
inline std::vector<std::string> pngChunks(const std::string& b) {
  std::vector<std::string> out;
  std::size_t i = 8;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. After the 8-byte
  // signature, a first chunk with 13 data bytes moves i from 8 to 33.
  while (i + 12 <= b.size()) {
    const std::uint32_t len = std::uint32_t(Uint8(b[i])) << 24 |
                              std::uint32_t(Uint8(b[i + 1])) << 16 |
                              std::uint32_t(Uint8(b[i + 2])) << 8 | Uint8(b[i + 3]);
    out.push_back(b.substr(i + 4, 4));
    i += 12 + len;
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dominoes-picture-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, as a destructor needs.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace picture_test
