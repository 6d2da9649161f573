#pragma once
// A test driver for a headless Game: step frames, inject touches, keys and text, read frames.
#include <SDL2/SDL.h>

#include <functional>
#include <string>

#include "engine/game.h"

namespace engine {

// Options for a headless game of w x h pixels with the build's assets.
GameOptions headlessOptions(int w = 1080, int h = 1920);

class TestDriver {
 public:
  explicit TestDriver(Game& game) : game_(game) {}

  // Runs n frames.
  void step(int n = 1);
  // Runs frames until `pred` holds, at most `maxFrames` of them, calling
  // `betweenFrames` (when given) after each; true when `pred` held.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames,
                 const std::function<void()>& betweenFrames = {});
  // Touches at GUI coordinates (converted through the current GUI size), queued for the next frame.
  void touchDownGui(double x, double y, int id = 0);
  void touchMoveGui(double x, double y, int id = 0);
  void touchUpGui(double x, double y, int id = 0);
  // Touches at window pixels.
  void touchDownWindow(double x, double y, int id = 0);
  void touchMoveWindow(double x, double y, int id = 0);
  void touchUpWindow(double x, double y, int id = 0);
  // Down, one frame, up, one frame, at GUI coordinates.
  void tapGui(double x, double y, int id = 0);
  // A key press (and its release in the same frame unless hold), for the next frame.
  void key(SDL_Scancode sc, bool hold = false, std::uint16_t mod = 0);
  void keyUp(SDL_Scancode sc);
  // Text as if typed, for the next frame.
  void text(const std::string& utf8);
  // An input method's composition in progress ("" ends it), for the next frame.
  void composition(const std::string& utf8);
  // A file dropped onto the window, for the next frame.
  void dropFile(const std::string& path);
  // Resizes the drawing surface (a window resize).
  void resize(int w, int h);

  // The last frame as an RGBA surface owned by the caller.
  SDL_Surface* frame() const { return game_.readFrame(); }
  // The RGBA colour of one pixel of the last frame (transparent when out of range).
  Colour pixel(int x, int y) const;
  bool savePng(const std::string& path) const { return game_.saveFrame(path); }

 private:
  void touch(TouchPhase phase, double wx, double wy, int id);
  Game& game_;
};

// The RGBA colour of a pixel of any surface (transparent when out of range).
Colour surfacePixel(SDL_Surface* s, int x, int y);
// Saves any surface as PNG; false (with a line on stderr) on failure.
bool savePng(SDL_Surface* s, const std::string& path);

}  // namespace engine
