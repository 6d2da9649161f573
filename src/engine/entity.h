#pragma once
// The base of everything on a screen: handlers the frame loop calls, and drawing fields.
#include <array>
#include <string>

#include "engine/async.h"
#include "engine/input.h"
#include "engine/ref.h"
#include "engine/types.h"

namespace engine {

class Canvas;
class Game;

class Entity {
 public:
  static constexpr int kAlarms = 12;

  Entity() { alarm.fill(-1); }
  virtual ~Entity() = default;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // --- handlers (all optional) ---
  // Right after creation, before the creator's next statement.
  virtual void onCreate() {}
  // Every frame, in creation order: begin step, alarms, step, end step.
  virtual void onStepBegin() {}
  virtual void onAlarm(int /*i*/) {}
  virtual void onStep() {}
  virtual void onStepEnd() {}
  // Drawing in world units through the view, deepest first. The default draws the
  // entity's own sprite (drawSelf) when it has one.
  virtual void onDraw(Canvas& c);
  // Drawing in GUI (screen-space) units over the world, deepest first.
  virtual void onDrawGui(Canvas& /*c*/) {}
  // After everything else has been drawn (GUI units): screenshots, overlays.
  virtual void onDrawEnd(Canvas& /*c*/) {}
  // True when this frame's onDrawGui paints every pixel of the window opaquely (a full-screen
  // backdrop): the frame is then not cleared first, which saves a whole-frame fill.
  virtual bool coversFrame() const { return false; }
  // A numbered user event (game.user / broadcast); runs at once.
  virtual void onUser(int /*n*/) {}
  // Every async event of the frame, once, at the delivery point; keep what you asked for.
  virtual void onAsync(const AsyncEvent& /*e*/) {}
  // Keys, before the frame's step; never while text entry is active.
  virtual void onKey(const KeyEvent& /*k*/) {}
  // Touches, before the frame's step, with positions in window, GUI and world space.
  virtual void onTouchDown(const Touch& /*t*/) {}
  virtual void onTouchMove(const Touch& /*t*/) {}
  virtual void onTouchUp(const Touch& /*t*/) {}
  // When the entity is removed (at the end of the step, or by a change of screen).
  virtual void onDestroy() {}

  // --- fields ---
  double x = 0, y = 0;
  int depth = 0;  // larger depth is drawn first (further back); ties in creation order
  double scaleX = 1, scaleY = 1;
  double angle = 0;  // degrees, counter-clockwise
  double alpha = 1;
  Colour colour = colours::white;
  std::string sprite;  // name in the sprite table; "" draws nothing by default
  int frame = 0;
  bool visible = true;  // false: no draw handlers run
  // Alarms count down once per frame; an alarm fires (onAlarm(i)) on the frame it reaches 0
  // and is then -1 (off). Values <= 0 are off.
  std::array<int, kAlarms> alarm{};
  // Lives for the whole run: changes of screen never remove it.
  bool persistent = false;

  // --- services ---
  Game& game() const { return *game_; }
  // Unique for the run, never reused, never kNone.
  int id() const { return id_; }
  // Marks the entity for removal at the end of the step; from now on lookups and handles
  // skip it, and it receives no more events (its memory stays valid until then).
  void destroy();
  bool alive() const { return game_ != nullptr && !dying_; }
  // Survives the next change of screen, then is an ordinary entity of the new screen.
  void carry() { carries_ = 1; }
  bool carrier() const { return carries_ > 0; }
  // Draws the entity's sprite at (x, y) with its scale, angle, colour and alpha.
  void drawSelf(Canvas& c) const;
  // The sprite's unrotated box at (x, y) with the scale (empty without a sprite).
  Rect bounds() const;
  // A touch went down this frame inside bounds() read in GUI units (for screen-space elements).
  bool pressedGui() const;
  template <class T>
  Ref<T> ref() {
    return Ref<T>(game_, id_);
  }

 private:
  friend class Game;
  Game* game_ = nullptr;
  int id_ = kNone;
  bool dying_ = false;
  bool destroyed_ = false;  // onDestroy has run
  int carries_ = 0;
  unsigned armed_ = 0;  // alarms running when this frame's alarm phase began
};

template <class T>
Ref<T>::Ref(T* e) : game_(e ? &e->game() : nullptr), id_(e ? e->id() : kNone) {}

template <class T>
T* Ref<T>::get() const {
  if (id_ == kNone || game_ == nullptr) return nullptr;
  return dynamic_cast<T*>(findEntity(game_, id_));
}

}  // namespace engine
