/*
 * Recognises PNG and JPEG data, decodes it within the caller's bounds into rows of four-byte RGBA
 * pixels, shrinks such pixels and encodes them again. decodePicture chooses the decoder from the
 * leading bytes. In each decoder, a library error, a broken bound or the caller's stop ends in a
 * longjmp back to a single setjmp branch, which releases the library's state and turns the saved
 * message into Decoded::error. The encoders unwind the same way but report just nullopt. Pixels
 * are tightly packed, with row y starting at y * w * 4, and the loops here depend on that.
 */
#include "codec/picture.h"

// Both libraries report errors by longjmp. Every C++ object the jumps could
// cross is made before the setjmp it returns to, so no destructor is skipped.
#include <jpeglib.h>
// The codes of the messages, for the one said in our own words.
#include <jerror.h>
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace codec {

PictureFormat pictureFormat(std::string_view b) {
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return PictureFormat::Png;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xff &&
      static_cast<unsigned char>(b[1]) == 0xd8 && static_cast<unsigned char>(b[2]) == 0xff)
    return PictureFormat::Jpeg;
  return PictureFormat::None;
}

bool Pixels::opaque() const {
  // Alpha is the fourth byte of each pixel; a picture without pixels counts as opaque.
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return false;
  return true;
}

namespace {

// ---- PNG ----

struct PngRead {
  std::string_view bytes;
  // Offset of the next unread byte. It never passes bytes.size(), so the subtraction in
  // pngReadBytes cannot wrap.
  std::size_t at = 0;
  const PictureBounds* bounds = nullptr;
  char error[200] = "";
  char warning[200] = "";  // libpng says why a header is refused in a warning
};

// libpng requires that its error handler does not return, hence the jump. The first message is
// kept, as it is closest to the cause.
void pngFail(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  if (r && r->error[0] == '\0') std::snprintf(r->error, sizeof r->error, "%s", message);
  png_longjmp(png, 1);
}

void pngQuiet(png_structp, png_const_charp) {}

void pngWarning(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  if (r && r->warning[0] == '\0') std::snprintf(r->warning, sizeof r->warning, "%s", message);
}

void pngReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // Asked at every read, so a long run of chunks can be stopped before the first row is reached.
  if (r->bounds->stop && r->bounds->stop()) png_error(png, "the picture takes too long to decode");
  if (n > r->bytes.size() - r->at) png_error(png, "the picture is cut short");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

Decoded decodePng(std::string_view bytes, const PictureBounds& bounds) {
  Decoded out;
  out.format = PictureFormat::Png;
  PngRead r;
  r.bytes = bytes;
  r.bounds = &bounds;
  Pixels px;
  std::vector<png_bytep> rows;
  // r serves as the error pointer here and as the read pointer below, so the callbacks share one
  // state.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngFail, pngWarning);
  if (!png) {
    out.error = "out of memory";
    return out;
  }
  png_infop info = png_create_info_struct(png);
  // A later failure comes back to this line with setjmp returning non-zero. When info is null,
  // setjmp is not reached and r.error is still empty.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    out.error = std::string("not a usable PNG picture: ") + r.error;
    if (r.warning[0] != '\0') out.error += std::string(" (") + r.warning + ")";
    return out;
  }
  png_set_read_fn(png, &r, pngReadBytes);
  // Refused from the header, before a row is allocated.
  png_set_user_limits(png, static_cast<png_uint_32>(bounds.maxSide),
                      static_cast<png_uint_32>(bounds.maxSide));
  // Bounds what ancillary chunks can cost: at most 16 kept, and at most 1 MiB allocated for one.
  png_set_chunk_cache_max(png, 16);
  png_set_chunk_malloc_max(png, 1u << 20);
  // Everything but the image itself goes unread: text, profiles, EXIF.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // The int casts and the allocation below rely on this range.
  if (w == 0 || h == 0 || w > static_cast<png_uint_32>(bounds.maxSide) ||
      h > static_cast<png_uint_32>(bounds.maxSide))
    png_error(png, "the picture is larger than allowed");
  // Brings each colour type to four 8-bit channels. Palettes and low bit depths are expanded and a
  // transparency chunk becomes alpha, 16-bit samples lose their low byte, grey is spread over
  // three channels, and pictures without alpha get 255.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Seven for an interlaced picture, otherwise one. Later passes add pixels to rows already partly
  // filled, so the buffer must be kept from pass to pass.
  const int passes = png_set_interlace_handling(png);
  // Makes the transformations above take effect in info; without it the row size checked next
  // would describe the file's own layout.
  png_read_update_info(png, info);
  // png_read_row writes this many bytes per row, so a different size would not match the buffer's
  // stride.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4)
    png_error(png, "unexpected pixel layout");
  px.w = static_cast<int>(w);
  px.h = static_cast<int>(h);
  px.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      if (bounds.stop && bounds.stop()) png_error(png, "the picture takes too long to decode");
      png_read_row(png, px.rgba.data() + static_cast<std::size_t>(y) * w * 4, nullptr);
    }
  // The end is not read: what follows the last row is never inflated.
  png_destroy_read_struct(&png, &info, nullptr);
  out.pixels = std::move(px);
  return out;
}

// ---- JPEG ----

struct JpegErrors {
  // Must stay the first member: libjpeg hands back a pointer to pub, which jpegFail casts to the
  // whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char error[JMSG_LENGTH_MAX + 64] = "";
};

void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  // Past max_memory_to_use the decoder asks for a backing store it lacks.
  if (c->err->msg_code == JERR_NO_BACKING_STORE || c->err->msg_code == JERR_OUT_OF_MEMORY)
    std::snprintf(e->error, sizeof e->error, "the picture needs more memory than allowed");
  // A message already set is kept, so the wording above wins over the library's own.
  if (e->error[0] == '\0') (*c->err->format_message)(c, e->error);
  longjmp(e->jump, 1);
}

// Drops warnings and trace output, so damage that libjpeg can work around does not fail the
// picture.
void jpegQuiet(j_common_ptr, int) {}

struct JpegProgress {
  // First member for the same reason as in JpegErrors: jpegProgress casts the pointer back.
  jpeg_progress_mgr pub;
  const PictureBounds* bounds = nullptr;
  JpegErrors* errors = nullptr;
};

// Called as every scan and every row of blocks is taken in.
void jpegProgress(j_common_ptr c) {
  auto* p = reinterpret_cast<JpegProgress*>(c->progress);
  const char* why = nullptr;
  // A progressive file can hold many scans over the same pixels, so a small file can cost much
  // work; the side limit does not bound that.
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > p->bounds->maxScans)
    why = "the picture has too many scans";
  else if (p->bounds->stop && p->bounds->stop())
    why = "the picture takes too long to decode";
  if (!why) return;
  std::snprintf(p->errors->error, sizeof p->errors->error, "%s", why);
  longjmp(p->errors->jump, 1);
}

Decoded decodeJpeg(std::string_view bytes, const PictureBounds& bounds) {
  Decoded out;
  out.format = PictureFormat::Jpeg;
  Pixels px;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  JpegProgress progress;
  // jpeg_std_error fills in the default handlers, so our own must be set after it.
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpegFail;
  errors.pub.emit_message = jpegQuiet;
  progress.pub.progress_monitor = jpegProgress;
  progress.bounds = &bounds;
  progress.errors = &errors;
  // Set before the first call that can fail, since jpegFail jumps here from then on.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out.error = std::string("not a usable JPEG picture: ") + errors.error;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  // Both this and progress must follow jpeg_create_decompress, which creates mem and clears the
  // other fields.
  cinfo.mem->max_memory_to_use = static_cast<long>(bounds.maxMemory);
  cinfo.progress = &progress.pub;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
      cinfo.image_width > static_cast<JDIMENSION>(bounds.maxSide) ||
      cinfo.image_height > static_cast<JDIMENSION>(bounds.maxSide)) {
    std::snprintf(errors.error, sizeof errors.error, "the picture is larger than allowed");
    longjmp(errors.jump, 1);
  }
  // Other colour spaces, such as CMYK, are refused here with a clear message, before the
  // conversion to RGBA is requested.
  if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
      cinfo.jpeg_color_space != JCS_RGB) {
    std::snprintf(errors.error, sizeof errors.error, "the picture's colours are not RGB or grey");
    longjmp(errors.jump, 1);
  }
  // A libjpeg-turbo colour space that writes the fourth byte as 255, so the rows need no further
  // conversion.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  px.w = static_cast<int>(cinfo.output_width);
  px.h = static_cast<int>(cinfo.output_height);
  px.rgba.assign(static_cast<std::size_t>(px.w) * px.h * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer has to be worked out anew
    // each time.
    JSAMPROW row = px.rgba.data() + static_cast<std::size_t>(cinfo.output_scanline) * px.w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Whatever follows the last row is left unread.
  jpeg_destroy_decompress(&cinfo);
  out.pixels = std::move(px);
  return out;
}

}  // namespace

Decoded decodePicture(std::string_view bytes, const PictureBounds& bounds) {
  switch (pictureFormat(bytes)) {
    case PictureFormat::Png:
      return decodePng(bytes, bounds);
    case PictureFormat::Jpeg:
      return decodeJpeg(bytes, bounds);
    default:
      break;
  }
  Decoded d;
  d.error = "not a PNG or JPEG picture";
  return d;
}

Pixels fitPicture(const Pixels& in, int maxSide) {
  // A limit of zero or less means none, and a smaller picture is never enlarged.
  if (maxSide <= 0 || (in.w <= maxSide && in.h <= maxSide)) return in;
  Pixels out;
  const double scale = static_cast<double>(maxSide) / std::max(in.w, in.h);
  // Rounding could leave a thin picture with no height: 1000 by 1 at a limit of 100 gives 0.1,
  // which rounds to 0 and is raised to 1.
  out.w = std::max(1, static_cast<int>(std::lround(in.w * scale)));
  out.h = std::max(1, static_cast<int>(std::lround(in.h * scale)));
  out.rgba.assign(static_cast<std::size_t>(out.w) * out.h * 4, 0);
  // Each target pixel averages the source area it covers, edge pixels by the
  // share they cover; colours weighted by alpha so clear parts leave no fringe.
  struct Span {
    // The source pixel that weight[0] belongs to; the other weights are for the pixels right after
    // it.
    int first = 0;
    std::vector<double> weight;
  };
  auto spans = [](int from, int to) {
    std::vector<Span> s(static_cast<std::size_t>(to));
    // Source pixels per target pixel. From 5 to 2 the step is 2.5: target 0 takes pixels 0 to 2
    // with weights 1, 1 and 0.5, target 1 takes pixels 2 to 4 with 0.5, 1 and 1.
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      // The upper limit keeps a rounding error in the last step from reaching past the source.
      const double a = i * step, b = std::min<double>(from, a + step);
      Span& sp = s[static_cast<std::size_t>(i)];
      sp.first = static_cast<int>(a);
      for (int p = sp.first; p < from && p < b; ++p)
        sp.weight.push_back(std::min<double>(p + 1, b) - std::max<double>(p, a));
    }
    return s;
  };
  // The weights of a pixel are the product of its column and row shares, so they are worked out
  // once per axis rather than for each target pixel.
  const auto xs = spans(in.w, out.w), ys = spans(in.h, out.h);
  for (int ty = 0; ty < out.h; ++ty) {
    const Span& ry = ys[static_cast<std::size_t>(ty)];
    for (int tx = 0; tx < out.w; ++tx) {
      const Span& rx = xs[static_cast<std::size_t>(tx)];
      double r = 0, g = 0, b = 0, a = 0, total = 0;
      for (std::size_t j = 0; j < ry.weight.size(); ++j) {
        const std::uint8_t* row =
            in.rgba.data() + static_cast<std::size_t>(ry.first + static_cast<int>(j)) * in.w * 4;
        for (std::size_t i = 0; i < rx.weight.size(); ++i) {
          const std::uint8_t* p =
              row + static_cast<std::size_t>(rx.first + static_cast<int>(i)) * 4;
          // Half opaque red and half clear black gives r = 255 * 127.5 and a = 127.5. Dividing by
          // a keeps red at 255, while alpha becomes 127.5, rounded to 128.
          const double wgt = ry.weight[j] * rx.weight[i], pa = p[3] * wgt;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          total += wgt;
        }
      }
      std::uint8_t* o = out.rgba.data() + (static_cast<std::size_t>(ty) * out.w + tx) * 4;
      auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      // Where the whole area is clear there is nothing to divide by, and the colour stays at the
      // zeros from assign.
      if (a > 0) {
        o[0] = byte(r / a);
        o[1] = byte(g / a);
        o[2] = byte(b / a);
      }
      o[3] = byte(total > 0 ? a / total : 0);
    }
  }
  return out;
}

namespace {

// The io pointer is the std::string that encodePng passed to png_set_write_fn, so the output grows
// in memory.
void pngWriteBytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void pngFlush(png_structp) {}
void pngWriteFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

}  // namespace

std::optional<std::string> encodePng(const Pixels& p) {
  // The row loops below compute their offsets from w and h alone, so the buffer must have exactly
  // that size.
  if (p.w <= 0 || p.h <= 0 || p.rgba.size() != static_cast<std::size_t>(p.w) * p.h * 4)
    return std::nullopt;
  std::string bytes;
  const bool opaque = p.opaque();
  // Four bytes per pixel is enough for either layout; an opaque picture fills three quarters of
  // it.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(p.w) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteFail, pngQuiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &bytes, pngWriteBytes, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.w), static_cast<png_uint_32>(p.h), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.h; ++y) {
    const std::uint8_t* src = p.rgba.data() + static_cast<std::size_t>(y) * p.w * 4;
    if (opaque) {
      // Closes the gap the alpha byte leaves: pixel 2 moves from offset 8 to offset 6.
      for (int x = 0; x < p.w; ++x) std::memcpy(row.data() + 3 * x, src + 4 * x, 3);
    } else {
      std::memcpy(row.data(), src, row.size());
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::optional<std::string> encodeJpeg(const Pixels& p, int quality) {
  if (p.w <= 0 || p.h <= 0 || p.rgba.size() != static_cast<std::size_t>(p.w) * p.h * 4)
    return std::nullopt;
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  // Starting from null makes jpeg_mem_dest allocate the memory itself; it belongs to the caller,
  // so both ways out free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpegFail;
  errors.pub.emit_message = jpegQuiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(p.w);
  cinfo.image_height = static_cast<JDIMENSION>(p.h);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;  // the alpha byte is skipped
  // The defaults depend on in_color_space, so that has to be set first, and the quality comes
  // after because this call resets it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, though compression just reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(p.rgba.data() +
                                        static_cast<std::size_t>(cinfo.next_scanline) * p.w * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The pointer and size are final once jpeg_finish_compress has run, and the copy must be made
  // before the buffer is freed.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

}  // namespace codec
