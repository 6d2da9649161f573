/*
 * Lets test code play a Game by hand: input calls build InputEvents and push them onto the game's
 * input queue, and frames run only when asked for. Queued input therefore has no effect until a
 * later step, whose update applies the events in the order they were pushed. Pixel checks work on
 * a copy of the last drawn frame, so a step must come between an input and the look at its result.
 */
#include "engine/headless.h"

#include <SDL2/SDL_image.h>

#include <cstdio>
#include <cstring>

#include "log/log.h"

namespace engine {

GameOptions headlessOptions(int w, int h) {
  GameOptions o;
  o.headless = true;
  o.width = w;
  o.height = h;
  return o;
}

void TestDriver::step(int n) {
  for (int i = 0; i < n; ++i) game_.frame();
}

// The condition is tested before each frame and once more after the last, so one that already
// holds runs no frames. With maxFrames 3 and a condition that stays false, 3 frames run and pred
// is called 4 times.
bool TestDriver::stepUntil(const std::function<bool()>& pred, int maxFrames,
                           const std::function<void()>& betweenFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    if (pred()) return true;
    step();
    if (betweenFrames) betweenFrames();
  }
  return pred();
}

void TestDriver::touch(TouchPhase phase, double wx, double wy, int id) {
  InputEvent e;
  e.type = phase == TouchPhase::Down   ? InputEvent::Type::TouchDown
           : phase == TouchPhase::Move ? InputEvent::Type::TouchMove
                                       : InputEvent::Type::TouchUp;
  e.touchId = id;
  e.winX = wx;
  e.winY = wy;
  game_.input().push(e);
}

void TestDriver::touchDownGui(double x, double y, int id) {
  // Converted when queued, so a later change of GUI size or window size does not move this event.
  const Point p = game_.guiToWindow(x, y);
  touch(TouchPhase::Down, p.x, p.y, id);
}
void TestDriver::touchMoveGui(double x, double y, int id) {
  const Point p = game_.guiToWindow(x, y);
  touch(TouchPhase::Move, p.x, p.y, id);
}
void TestDriver::touchUpGui(double x, double y, int id) {
  const Point p = game_.guiToWindow(x, y);
  touch(TouchPhase::Up, p.x, p.y, id);
}
void TestDriver::touchDownWindow(double x, double y, int id) {
  touch(TouchPhase::Down, x, y, id);
}
void TestDriver::touchMoveWindow(double x, double y, int id) {
  touch(TouchPhase::Move, x, y, id);
}
void TestDriver::touchUpWindow(double x, double y, int id) {
  touch(TouchPhase::Up, x, y, id);
}

void TestDriver::tapGui(double x, double y, int id) {
  touchDownGui(x, y, id);
  // Puts press and release in separate frames, so entities get a step while the touch is held.
  step();
  touchUpGui(x, y, id);
  step();
}

void TestDriver::key(SDL_Scancode sc, bool hold, std::uint16_t mod) {
  InputEvent e;
  e.type = InputEvent::Type::KeyDown;
  e.scancode = sc;
  e.key = SDL_GetKeyFromScancode(sc);
  e.mod = mod;
  game_.input().push(e);
  // The release is queued right behind the press, so one frame handles both. With hold, the key
  // stays down until keyUp is called.
  if (!hold) keyUp(sc);
}

void TestDriver::keyUp(SDL_Scancode sc) {
  InputEvent e;
  e.type = InputEvent::Type::KeyUp;
  e.scancode = sc;
  e.key = SDL_GetKeyFromScancode(sc);
  game_.input().push(e);
}

void TestDriver::text(const std::string& utf8) {
  InputEvent e;
  e.type = InputEvent::Type::Text;
  e.text = utf8;
  game_.input().push(e);
}

void TestDriver::composition(const std::string& utf8) {
  InputEvent e;
  e.type = InputEvent::Type::Composition;
  e.text = utf8;
  game_.input().push(e);
}

void TestDriver::dropFile(const std::string& path) {
  InputEvent e;
  e.type = InputEvent::Type::Drop;
  e.text = path;
  game_.input().push(e);
}

void TestDriver::resize(int w, int h) {
  game_.resizeWindow(w, h);
}

Colour TestDriver::pixel(int x, int y) const {
  SDL_Surface* s = game_.readFrame();
  Colour c = surfacePixel(s, x, y);
  // The surface belongs to the caller, and each call reads back a whole frame. To check many
  // pixels, take frame() once and use surfacePixel.
  if (s) SDL_FreeSurface(s);
  return c;
}

Colour surfacePixel(SDL_Surface* s, int x, int y) {
  if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return colours::transparent;
  SDL_LockSurface(s);
  // Rows are pitch bytes apart, which can be more than width times pixel size. With pitch 4320 and
  // 4 bytes per pixel, pixel (2, 3) starts at 3 * 4320 + 2 * 4 = 12968.
  const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
  Uint32 v = 0;
  const int bpp = s->format->BytesPerPixel;
  // Copies only the pixel's own bytes, with no alignment needed; the rest of v stays zero for
  // narrower formats.
  std::memcpy(&v, row + x * bpp, size_t(bpp));
  SDL_UnlockSurface(s);
  Colour c;
  SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

bool savePng(SDL_Surface* s, const std::string& path) {
  if (!s) return false;
  if (IMG_SavePNG(s, path.c_str()) != 0) {
    logging::error("Game", logging::format("cannot save %s: %s", path.c_str(), IMG_GetError()));
    return false;
  }
  return true;
}

}  // namespace engine
