// A player's picture through the server's decoder and writer. An input is
// the uploaded bytes. Checked: no crash; a decoded picture is within its
// bounds with every pixel present, and the server's own copy decodes again
// as the picture it says, at most the stored side a side.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codec/picture.h"
#include "server/storage/picture_store.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  codec::Decoded d = codec::decodePicture(bytes);
  if (d.pixels) {
    const codec::Pixels& p = *d.pixels;
    if (p.w < 1 || p.h < 1 || p.w > 1024 || p.h > 1024) fail("decoded past the bounds");
    if (p.rgba.size() != static_cast<std::size_t>(p.w) * p.h * 4) fail("pixels missing");
  } else if (d.error.empty()) {
    fail("refused without a reason");
  }
  server::storage::StoredPicture s = server::storage::storedPicture(bytes);
  if (s.bytes.empty() != !d.pixels) fail("the copy disagrees with the decoder");
  if (!s.bytes.empty()) {
    codec::Decoded back = codec::decodePicture(s.bytes);
    if (!back.pixels) fail("the server's copy does not decode");
    if (back.pixels->w != s.w || back.pixels->h != s.h) fail("the copy is not the size it says");
    if (s.w > server::storage::kStoredPictureSide || s.h > server::storage::kStoredPictureSide)
      fail("the copy is larger than stored pictures are");
  }
  return 0;
}
