// Prints what players' pictures cost to decide on: the server's own copy of
// honest pictures, the refusal of a progressive JPEG of thousands of scans,
// and that JPEG decoded with no bound on its scans.
// Usage: dominoes-picture-bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "codec/picture.h"
#include "server/storage/picture_store.h"
#include "tests/support/hostile_pictures.h"

namespace {

// The best of `repeats` runs of `f`, in milliseconds.
double best(int repeats, const std::function<void()>& f) {
  double out = 1e300;
  for (int i = 0; i < repeats; ++i) {
    auto t = std::chrono::steady_clock::now();
    f();
    out = std::min(
        out,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string photo = *codec::encodeJpeg(testpictures::noise(1024, 1024, 1), 90);
  const std::string card = *codec::encodePng(testpictures::noise(200, 200, 2));
  int scans = 0;
  const std::string bomb = testpictures::scanBombJpeg(1024, 1024, &scans);
  std::printf("scan bomb: %d scans, %zu bytes\n", scans, bomb.size());

  struct Row {
    const char* what;
    std::function<void()> run;
  } rows[] = {
      {"decode an honest 1024 x 1024 JPEG (noise, %zu bytes)",
       [&] { (void)codec::decodePicture(photo); }},
      {"decode an honest 200 x 200 PNG (noise, %zu bytes)",
       [&] { (void)codec::decodePicture(card); }},
      {"server's copy of the 1024 x 1024 JPEG (decode, shrink, write)",
       [&] { (void)server::storage::storedPicture(photo); }},
      {"server's copy of the 200 x 200 PNG", [&] { (void)server::storage::storedPicture(card); }},
      {"refuse the scan bomb (64 scans at most)", [&] { (void)codec::decodePicture(bomb); }},
  };
  const std::size_t sizes[] = {photo.size(), card.size(), 0, 0, 0};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    char label[160];
    std::snprintf(label, sizeof label, rows[i].what, sizes[i]);
    std::printf("%-66s %9.2f ms\n", label, best(repeats, rows[i].run));
  }
  codec::PictureBounds unbounded;
  unbounded.maxScans = 1 << 30;
  codec::Decoded d;
  const double all = best(1, [&] { d = codec::decodePicture(bomb, unbounded); });
  std::printf("%-66s %9.2f ms (%s)\n", "decode the scan bomb with no bound on its scans", all,
              d.pixels ? "decoded" : d.error.c_str());
  return 0;
}
