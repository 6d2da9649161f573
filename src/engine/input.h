#pragma once
// Touches (mouse and fingers), keys, the back key, text entry and the clipboard.
#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "engine/types.h"

namespace engine {

// One touch point. Positions are given in all three spaces at the time of the event.
struct Touch {
  int id = 0;                 // 0 for the mouse; fingers get small ids from 1 in order of arrival
  double winX = 0, winY = 0;  // window pixels
  double guiX = 0, guiY = 0;  // screen-space (GUI layer) units
  double worldX = 0, worldY = 0;  // world units through the view
};

// Where a touch is in its life: the three handlers an entity gets.
enum class TouchPhase { Down, Move, Up };

// A key press or release that reaches entities (never while text entry is active).
struct KeyEvent {
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode key = SDLK_UNKNOWN;
  bool down = true;
  bool repeat = false;
  std::uint16_t mod = 0;
  bool back = false;  // Escape or the phone's back button
};

// What arrives from the platform (or a test driver) before a frame is processed.
struct InputEvent {
  enum class Type {
    TouchDown,
    TouchMove,
    TouchUp,
    KeyDown,
    KeyUp,
    Text,
    Composition,
    Quit,
    Resized,
    Drop
  };
  Type type = Type::TouchDown;
  int touchId = 0;
  double winX = 0, winY = 0;  // window pixels for touches; new size for Resized
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode key = SDLK_UNKNOWN;
  std::uint16_t mod = 0;
  bool repeat = false;
  std::string text;  // Text / Composition; the file's path for Drop
};

class Game;

// The input state of the current frame. Entities read it in onStep, or get the
// matching handlers (onTouchDown/Move/Up, onKey) before the frame's step.
class Input {
 public:
  explicit Input(Game& game) : game_(game) {}

  // --- touches ---
  // The touches held down now (in order of arrival).
  const std::vector<Touch>& touches() const { return held_; }
  // Touches that went down / moved / went up during this frame.
  const std::vector<Touch>& downs() const { return downs_; }
  const std::vector<Touch>& moves() const { return moves_; }
  const std::vector<Touch>& ups() const { return ups_; }
  // True while at least one touch is held.
  bool touching() const { return !held_.empty(); }
  // The first touch's last known position (the held one, else the last released), in each space.
  // Positions are recomputed from window pixels, so they follow the current view and GUI size.
  Point firstGui() const;
  Point firstWorld() const;
  Point firstWindow() const { return {lastWinX_, lastWinY_}; }
  // A touch went down this frame inside the rectangle given in GUI units.
  bool pressedGui(const Rect& r) const;
  // A touch went down this frame inside the rectangle given in world units.
  bool pressedWorld(const Rect& r) const;

  // --- keys ---
  // The back key (Escape or SDL_SCANCODE_AC_BACK, never Backspace) went down this frame,
  // and text entry was not active.
  bool backPressed() const { return back_; }
  // The key went down this frame (false for every key while text entry is active).
  bool keyPressed(SDL_Scancode sc) const;
  // The key is held (false while text entry is active).
  bool keyHeld(SDL_Scancode sc) const;

  // --- text entry ---
  // Starts reading typed text: from now on keys reach the text alone.
  void startText();
  // Stops reading typed text; keys reach entities again from the next frame.
  void stopText();
  bool textActive() const { return textActive_; }
  // What was typed this frame (UTF-8; a paste with Ctrl+V or Shift+Insert lands here too).
  const std::string& typed() const { return typed_; }
  // How often Backspace was pressed this frame while text entry was active.
  int backspaces() const { return backspaces_; }
  // Enter (or keypad Enter) was pressed this frame while text entry was active.
  bool enterPressed() const { return enter_; }
  // The input method's composition in progress ("" when none).
  const std::string& composition() const { return composition_; }
  // The system clipboard as UTF-8 ("" when empty or unavailable).
  std::string clipboard() const;
  // Replaces the clipboard's text; false when the platform refused.
  bool setClipboard(const std::string& text);

  // --- files dropped onto the window ---
  // Paths of the files dropped onto the window this frame, in order (local paths, UTF-8).
  const std::vector<std::string>& dropped() const { return dropped_; }

  // --- used by Game and the test driver ---
  // Queues an event for the next frame.
  void push(InputEvent e) { queue_.push_back(std::move(e)); }
  // Reads pending SDL events into the queue (a no-op for events a test injected).
  void pumpSdl();
  // Starts a frame: clears the per-frame state and applies the queued events in order.
  // Touch and key handlers of entities run here (through Game).
  void beginFrame();
  // True once a quit was requested (window closed).
  bool quitRequested() const { return quit_; }
  // Maps an SDL finger id to our small touch id (allocating one on first sight).
  int fingerId(SDL_FingerID f);

 private:
  Touch makeTouch(int id, double wx, double wy) const;
  void releaseFinger(int id);

  Game& game_;
  std::vector<InputEvent> queue_;
  std::vector<Touch> held_, downs_, moves_, ups_;
  std::vector<std::pair<SDL_FingerID, int>> fingers_;
  std::vector<SDL_Scancode> pressed_, heldKeys_;
  double lastWinX_ = 0, lastWinY_ = 0;
  bool back_ = false;
  bool textActive_ = false;
  std::string typed_, composition_;
  std::vector<std::string> dropped_;
  int backspaces_ = 0;
  bool enter_ = false;
  bool quit_ = false;
};

}  // namespace engine
