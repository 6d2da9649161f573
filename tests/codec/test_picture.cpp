// The bounded picture decoder and the plain writers: every PNG layout and
// JPEG kind a camera or an editor writes decodes to the right pixels, and
// each bound refuses what passes it.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <atomic>
#include <string>
#include <vector>

#include "codec/picture.h"
#include "tests/support/hostile_pictures.h"

namespace {

// Write callback for libpng: the io pointer is the string passed to png_set_write_fn, and each
// chunk of output is added to its end.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// A w x h PNG of the given layout whose every pixel is grey level 200 (with
// alpha 100 where the layout has alpha), written by libpng itself.
std::string pngOf(int w, int h, int colorType, int depth, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, which frees its structures and returns an empty
  // string. The layout test asserts that its bytes are not empty, so a failed encode is not
  // mistaken for a decoder fault.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
               colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  int channels = 1;
  // The palette has a single grey entry, so each sample in a palette row must be index 0 rather
  // than the grey level itself.
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color grey{200, 200, 200};
    png_set_PLTE(png, info, &grey, 1);
  } else if (colorType == PNG_COLOR_TYPE_RGB) {
    channels = 3;
  } else if (colorType == PNG_COLOR_TYPE_RGBA) {
    channels = 4;
  } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    channels = 2;
  }
  png_write_info(png, info);
  // Whole bytes per sample, so depth must be 8 or 16; a smaller depth would give 0 and an empty
  // row.
  const int bytesPer = depth / 8;
  std::vector<png_byte> row(static_cast<std::size_t>(w) * channels * bytesPer);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < channels; ++c) {
      const bool alpha = (channels == 4 && c == 3) || (channels == 2 && c == 1);
      const int v = colorType == PNG_COLOR_TYPE_PALETTE ? 0 : alpha ? 100 : 200;
      // A 16-bit sample repeats the byte, so 200 is stored as 200 * 257 = 51400, which is the same
      // brightness as 200 in 8 bits.
      for (int b = 0; b < bytesPer; ++b)
        row[(static_cast<std::size_t>(x) * channels + c) * bytesPer + b] = static_cast<png_byte>(v);
    }
  // Adam7 takes 7 passes and a plain picture 1. libpng expects all the rows again in each pass and
  // picks out the pixels it needs; as the rows are identical, one buffer serves them all.
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A w x h JPEG of grey 200, grey or colour, progressive or baseline.
std::string jpegOf(int w, int h, bool grey, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // The library allocates the output and may move it as it grows. buf and len are final after
  // jpeg_finish_compress, and the caller must free buf, so the bytes are copied into the string
  // first.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * c.input_components, 200);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// The size 33 x 17 is not a multiple of 8, so the JPEG cases also cover blocks cut off at the
// right and bottom edges.
TEST(Picture, EveryUsualLayoutDecodesToItsPixels) {
  struct Case {
    const char* what;
    std::string bytes;
    codec::PictureFormat format;
    int alpha;
  } cases[] = {
      {"grey 8", pngOf(33, 17, PNG_COLOR_TYPE_GRAY, 8, false), codec::PictureFormat::Png, 255},
      {"grey 16", pngOf(33, 17, PNG_COLOR_TYPE_GRAY, 16, false), codec::PictureFormat::Png, 255},
      {"grey alpha", pngOf(33, 17, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false), codec::PictureFormat::Png,
       100},
      {"palette", pngOf(33, 17, PNG_COLOR_TYPE_PALETTE, 8, false), codec::PictureFormat::Png, 255},
      {"RGB", pngOf(33, 17, PNG_COLOR_TYPE_RGB, 8, false), codec::PictureFormat::Png, 255},
      {"RGBA 16", pngOf(33, 17, PNG_COLOR_TYPE_RGBA, 16, false), codec::PictureFormat::Png, 100},
      {"RGB interlaced", pngOf(33, 17, PNG_COLOR_TYPE_RGB, 8, true), codec::PictureFormat::Png,
       255},
      {"JPEG colour", jpegOf(33, 17, false, false), codec::PictureFormat::Jpeg, 255},
      {"JPEG grey", jpegOf(33, 17, true, false), codec::PictureFormat::Jpeg, 255},
      {"JPEG progressive", jpegOf(33, 17, false, true), codec::PictureFormat::Jpeg, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    codec::Decoded d = codec::decodePicture(c.bytes);
    ASSERT_TRUE(d.pixels) << d.error;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.pixels->w, 33);
    EXPECT_EQ(d.pixels->h, 17);
    // The pixel at column 16 of row 8, four bytes per pixel: (8 * 33 + 16) * 4 = 1120.
    const std::uint8_t* mid = d.pixels->rgba.data() + (8 * 33 + 16) * 4;
    // JPEG is lossy and converts colour, so the grey may be off by up to 3; alpha is compared
    // exactly.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mid[k], 200, 3);
    EXPECT_EQ(mid[3], c.alpha);
  }
}

TEST(Picture, EachBoundRefusesWhatPassesIt) {
  std::atomic<int> asked{0};
  codec::PictureBounds late;
  // Says stop from the fourth call on: three calls count up to 3 and pass, the next makes 4.
  // Copies of these bounds share the one counter through the reference.
  late.stop = [&] { return ++asked > 3; };
  codec::PictureBounds small;
  small.maxSide = 32;
  codec::PictureBounds tight;
  // A progressive JPEG keeps its coefficients until the last scan. At 512 x 512 with two bytes
  // each, brightness alone needs 512 KiB, far past these 64 KiB.
  tight.maxMemory = 64 * 1024;  // less than a progressive picture's blocks
  struct Case {
    const char* what;
    std::string bytes;
    codec::PictureBounds bounds;
    const char* why;  // "" when it decodes
  } cases[] = {
      {"a header claiming 50000 x 50000",
       testpictures::pngClaiming(50000, 50000),
       {},
       "exceeds user limit"},
      {"HTML behind PNG magic",
       std::string("\x89PNG\r\n\x1a\n<html><body>hi</body></html>"),
       {},
       "PNG"},
      {"33 pixels where 32 are allowed", pngOf(33, 8, PNG_COLOR_TYPE_RGB, 8, false), small,
       "user limit"},
      {"exactly 32 pixels", pngOf(32, 8, PNG_COLOR_TYPE_RGB, 8, false), small, ""},
      {"a JPEG over the side", jpegOf(33, 8, false, false), small, "larger"},
      {"out of time, PNG", pngOf(64, 64, PNG_COLOR_TYPE_RGB, 8, false), late, "too long"},
      {"out of time, JPEG", jpegOf(64, 64, false, true), late, "too long"},
      {"too many scans", testpictures::scanBombJpeg(256, 256, nullptr, 200000), {}, "scans"},
      {"a progressive JPEG over the memory bound", jpegOf(512, 512, false, true), tight,
       "more memory"},
      {"the same within it", jpegOf(512, 512, false, true), {}, ""},
      {"not a picture", "GIF89a", {}, "not a PNG or JPEG"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both out-of-time cases count on the same variable, so without this reset the second would
    // start with its time already used up.
    asked = 0;
    codec::Decoded d = codec::decodePicture(c.bytes, c.bounds);
    if (*c.why == '\0') {
      EXPECT_TRUE(d.pixels) << d.error;
    } else {
      EXPECT_FALSE(d.pixels);
      EXPECT_NE(d.error.find(c.why), std::string::npos) << d.error;
    }
  }
}

TEST(Picture, WrittenAgainPlainAndShrunkToFit) {
  codec::Pixels p = testpictures::noise(400, 100, 4);
  // The longer side is brought to 200 and the other follows in proportion: 400 x 100 becomes 200 x
  // 50.
  codec::Pixels fit = codec::fitPicture(p, 200);
  EXPECT_EQ(fit.w, 200);
  EXPECT_EQ(fit.h, 50);
  EXPECT_EQ(codec::fitPicture(fit, 200).rgba, fit.rgba);  // small enough already
  // A half-clear picture keeps its alpha and writes RGBA; an opaque one RGB.
  codec::Pixels clear = fit;
  // Index 3 is the first pixel's alpha and each step of 4 reaches the next one. Of 200 * 50 * 4 =
  // 40000 bytes the first 20000 are covered, so the top 25 rows become fully clear.
  for (std::size_t i = 3; i < clear.rgba.size() / 2; i += 4) clear.rgba[i] = 0;
  for (const codec::Pixels* q : {&fit, &clear}) {
    auto bytes = codec::encodePng(*q);
    ASSERT_TRUE(bytes);
    // The 8-byte signature and the 4-byte chunk length come first, so the chunk type starts at 12.
    EXPECT_EQ(bytes->substr(12, 4), "IHDR");
    // IHDR data starts at 16: width and height take 8 bytes, depth is at 24 and the colour type at
    // 25.
    EXPECT_EQ(static_cast<int>((*bytes)[25]),
              q->opaque() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA);
    // Nothing but IHDR, IDAT and IEND.
    for (const char* chunk : {"tEXt", "zTXt", "iTXt", "eXIf", "iCCP", "tIME"})
      EXPECT_EQ(bytes->find(chunk), std::string::npos) << chunk;
    codec::Decoded back = codec::decodePicture(*bytes);
    ASSERT_TRUE(back.pixels);
    // PNG is lossless, so the round trip must give back identical bytes, including the colour
    // under clear pixels.
    EXPECT_EQ(back.pixels->rgba, q->rgba);
  }
  auto jpeg = codec::encodeJpeg(fit);
  ASSERT_TRUE(jpeg);
  EXPECT_NE(jpeg->find("\xff\xc0"), std::string::npos);  // baseline start of frame
  codec::Decoded back = codec::decodePicture(*jpeg);
  ASSERT_TRUE(back.pixels);
  // Only the size is compared after the JPEG round trip, since lossy coding changes the noise.
  EXPECT_EQ(back.pixels->w, 200);
  EXPECT_EQ(back.pixels->h, 50);
}

}  // namespace
