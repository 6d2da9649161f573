/*
 * Builds masked pictures by multiplying alpha channels in memory, answers two small questions
 * about presses and pictures, and saves frames as PNG files. A screenshot takes two stages: the
 * key press during the step only raises a flag, and the end of drawing reads that flag, picks a
 * file number and writes the frame. Masked pictures are named from one running counter, so a
 * caller must keep the returned name to use the result.
 */
#include "ui/utilities.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "engine/headless.h"
#include "engine/io/files.h"
#include "log/log.h"

bool isPressed_gui(const engine::Entity& e) {
  return e.pressedGui();
}

bool isSpriteNative(engine::Game& g, const std::string& picture) {
  return g.sprites().isNative(picture);
}

std::string sprite_mask_spr(engine::Game& g, const std::string& picture, int width, int height,
                            double originX, double originY, const std::string& mask) {
  engine::Sprites& sp = g.sprites();
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || !sp.has(picture) ||
      !sp.has(mask)) {
    logging::error("sprite_mask_spr", "unknown picture or bad size");
    return "";
  }
  SDL_Surface* m = sp.frameSurface(mask, 0, width, height);
  SDL_Surface* p = sp.frameSurface(picture, 0, width, height);
  std::string name;
  if (m && p && m->w == width && p->w == width && m->h == height && p->h == height) {
    // Both are RGBA32; the mask's alpha multiplies the picture's.
    SDL_LockSurface(m);
    SDL_LockSurface(p);
    for (int y = 0; y < height; ++y) {
      auto* mr = static_cast<Uint8*>(m->pixels) + y * m->pitch;
      auto* pr = static_cast<Uint8*>(p->pixels) + y * p->pitch;
      // Only the alpha byte, the fourth of each pixel, changes. Picture alpha 200 under mask alpha
      // 128 becomes 200 * 128 / 255 = 100; mask alpha 0 clears the pixel and 255 leaves it as it
      // was.
      for (int x = 0; x < width; ++x) pr[4 * x + 3] = Uint8(pr[4 * x + 3] * mr[4 * x + 3] / 255);
    }
    SDL_UnlockSurface(p);
    SDL_UnlockSurface(m);
    static int counter = 0;
    name = "masked_" + std::to_string(++counter);
    if (!sp.addSurface(name, p, originX, originY)) name.clear();
  }
  if (m) SDL_FreeSurface(m);
  if (p) SDL_FreeSurface(p);
  // The source goes only once the new picture is registered; a failed build leaves the name empty
  // and so keeps it.
  if (!name.empty() && !sp.isNative(picture)) sp.remove(picture);
  return name;
}

void Screenshot::onCreate() {
  persistent = true;
  depth = -1000000;
}

void Screenshot::onStep() {
  if (game().input().keyPressed(SDL_SCANCODE_P)) requested = true;
}

namespace {

// One past the highest n of the "Screenshoot_<n>.png" files in the data folder (0 when none).
int nextScreenshotNumber() {
  const std::filesystem::path dir = engine::dataFolder();
  if (dir.empty()) return 0;
  long long next = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    static constexpr std::string_view kPrefix = "Screenshoot_", kSuffix = ".png";
    if (f.size() <= kPrefix.size() + kSuffix.size() || f.rfind(kPrefix, 0) != 0 ||
        f.compare(f.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    const std::string digits = f.substr(kPrefix.size(), f.size() - kPrefix.size() - kSuffix.size());
    // At most nine digits, so the highest result, 999999999 + 1, still fits the int returned
    // below.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    next = std::max(next, std::stoll(digits) + 1);
  }
  return static_cast<int>(next);
}

}  // namespace

void Screenshot::onDrawEnd(engine::Canvas&) {
  if (!requested) return;
  requested = false;
  // Continue after the highest number on file, so the shots stay in the order taken.
  n = std::max(n, nextScreenshotNumber());
  std::string name;
  // The name takes the old n and leaves n one ahead, so a failed save still uses up its number.
  do name = "Screenshoot_" + std::to_string(n++) + ".png";
  while (engine::fileExists(name));
  auto path = engine::dataPath(name);
  if (!path) return;
  SDL_Surface* s = game().readFrame();
  if (s && engine::savePng(s, path->string())) lastSaved = name;
  if (s) SDL_FreeSurface(s);
}

Screenshot& Screenshot_ensure(engine::Game& g) {
  if (Screenshot* s = g.first<Screenshot>()) return *s;
  return g.create<Screenshot>();
}
