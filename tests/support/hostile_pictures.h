#pragma once
// Pictures made by the tests themselves with libpng and libjpeg through the
// game's own codec: noise pictures, PNG chunks, and the hostile ones a
// cheating player would upload: a progressive JPEG of thousands of scans,
// PNG headers that lie.
#include <jpeglib.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/picture.h"

namespace testpictures {

inline std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One PNG chunk with its length and CRC.
inline std::string pngChunk(const std::string& type, std::string_view data) {
  std::string body = type + std::string(data);
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

inline codec::Pixels noise(int w, int h, unsigned seed) {
  codec::Pixels p;
  p.w = w;
  p.h = h;
  p.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < p.rgba.size(); ++i)
    p.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
  return p;
}

// A real PNG of exactly `size` bytes (at least 90): noise pixels drawn
// from `seed`, so pictures of other seeds differ in what the server keeps
// too, and a private ancillary chunk up to the size.
inline std::string png(std::size_t size, unsigned seed = 1) {
  if (size < 90) throw std::invalid_argument("test PNGs are at least 90 bytes");
  int side = 1;
  while (3.0 * (side + 1) * (side + 1) + 200 < static_cast<double>(size)) ++side;
  for (; side >= 1; --side) {
    std::string bytes = *codec::encodePng(noise(side, side, seed));
    if (bytes.size() + 12 > size) continue;
    const std::size_t iend = bytes.size() - 12;
    return bytes.substr(0, iend) +
           pngChunk("prVt",
                    std::string(size - bytes.size() - 12, static_cast<char>('a' + seed % 26))) +
           bytes.substr(iend);
  }
  throw std::logic_error("no PNG fits");
}

// A real baseline JPEG of exactly `size` bytes (at least 1000): a small
// picture of a colour drawn from `seed`, comments up to the size.
inline std::string jpeg(std::size_t size, unsigned seed = 1) {
  codec::Pixels p = noise(8, 8, seed);
  std::string bytes = *codec::encodeJpeg(p);
  if (bytes.size() + 4 > size) throw std::invalid_argument("test JPEGs are at least 1000 bytes");
  std::string fill;
  std::size_t left = size - bytes.size();
  while (left > 0) {
    std::size_t seg = std::min<std::size_t>(left, 65535 + 2);
    if (left - seg > 0 && left - seg < 4) seg -= 4;  // the last comment needs its 4 bytes
    const std::size_t len = seg - 2;                 // the length counts itself
    fill += std::string("\xff\xfe", 2) + static_cast<char>(len >> 8) +
            static_cast<char>(len & 0xff) + std::string(len - 2, 'c');
    left -= seg;
  }
  return bytes.substr(0, 2) + fill + bytes.substr(2);
}

// A PNG whose header claims w x h, with a little image data after it.
inline std::string pngClaiming(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         pngChunk("IEND", "");
}

// A JPEG of `p` with the scans of `script`, written by libjpeg; "" when it
// refuses the script. Nothing but C state lives across its setjmp.
inline bool encodeScriptedInto(const codec::Pixels& p, const jpeg_scan_info* script, int scans,
                               unsigned char** buf, unsigned long* len) {
  struct Err {
    jpeg_error_mgr pub;
    jmp_buf jump;
  } err;
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr ci) { longjmp(reinterpret_cast<Err*>(ci->err)->jump, 1); };
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, len);
  c.image_width = static_cast<JDIMENSION>(p.w);
  c.image_height = static_cast<JDIMENSION>(p.h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  c.scan_info = script;
  c.num_scans = scans;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(p.rgba.data()) + static_cast<std::size_t>(c.next_scanline) * p.w * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

inline std::string encodeScripted(const codec::Pixels& p, const jpeg_scan_info* script, int scans) {
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = encodeScriptedInto(p, script, scans, &buf, &len);
  std::string out = ok ? std::string(reinterpret_cast<const char*>(buf), len) : std::string();
  std::free(buf);
  return out;
}

// A progressive JPEG of w x h made of many thousands of scans, the way a
// picture made to stall its decoder is built: every AC coefficient of every
// component sent alone and refined bit by bit, then the brightness's first
// AC scans sent again and again (decoders take a repeat with a warning)
// until the file is just under `maxBytes`. Each scan is a few bytes and
// costs the decoder a pass over every block of the picture.
inline std::string scanBombJpeg(int w, int h, int* scans = nullptr,
                                std::size_t maxBytes = (1u << 20) - 64) {
  constexpr int kTopBit = 10;
  std::vector<jpeg_scan_info> script;
  auto add = [&](int comp, int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = comp < 0 ? 3 : 1;
    for (int i = 0; i < s.comps_in_scan; ++i) s.component_index[i] = comp < 0 ? i : comp;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    script.push_back(s);
  };
  add(-1, 0, 0, 0, kTopBit);
  for (int al = kTopBit - 1; al >= 0; --al) add(-1, 0, 0, al + 1, al);
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k) {
      add(c, k, k, 0, kTopBit);
      for (int al = kTopBit - 1; al >= 0; --al) add(c, k, k, al + 1, al);
    }
  int counted = 0;
  if (!scans) scans = &counted;
  *scans = static_cast<int>(script.size());

  // A smooth picture: its scans are a few bytes each.
  codec::Pixels p;
  p.w = w;
  p.h = h;
  p.rgba.resize(static_cast<std::size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      px[2] = static_cast<std::uint8_t>((x + y) * 127 / (w + h));
    }
  std::string out = encodeScripted(p, script.data(), static_cast<int>(script.size()));
  if (out.empty()) return out;

  // Each scan: its SOS segment and the entropy-coded bytes up to the next
  // marker (0xFF 0x00 is a stuffed byte, not a marker).
  std::vector<std::string> again;
  std::size_t at = 2;
  auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(out[i]); };
  while (at + 4 <= out.size() && u8(at) == 0xff && u8(at + 1) != 0xd9) {
    const std::size_t len = static_cast<std::size_t>(u8(at + 2)) << 8 | u8(at + 3);
    std::size_t end = at + 2 + len;
    if (u8(at + 1) == 0xda) {
      while (end + 1 < out.size() &&
             !(u8(end) == 0xff && u8(end + 1) != 0 && (u8(end + 1) < 0xd0 || u8(end + 1) > 0xd7)))
        ++end;
      // One component (the first), Ah = 0, a band of AC coefficients.
      const bool firstAc =
          u8(at + 4) == 1 && u8(at + 5) == 1 && u8(at + 8) != 0 && (u8(at + 9) >> 4) == 0;
      if (firstAc) again.push_back(out.substr(at, end - at));
    }
    at = end;
  }
  std::string repeats;
  const std::size_t eoi = out.size() - 2;
  for (std::size_t i = 0; !again.empty(); i = (i + 1) % again.size()) {
    if (out.size() + repeats.size() + again[i].size() > maxBytes) break;
    repeats += again[i];
    ++*scans;
  }
  out.insert(eoi, repeats);
  return out;
}

}  // namespace testpictures
