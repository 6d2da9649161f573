/*
 * Turns platform events into the input state of one frame and into handler calls on the game.
 * pumpSdl translates SDL events into queued InputEvents with positions in frame pixels. beginFrame
 * then empties the per-frame lists and applies the queue in order, updating its own state before
 * it dispatches each touch or key. The query methods read what beginFrame has left, so an event
 * stays invisible to them until the next beginFrame. While text entry is active, key presses
 * become typed text, backspaces and enter instead of reaching the handlers.
 */
#include "engine/input.h"

#include <algorithm>

#include "engine/game.h"

namespace engine {

Touch Input::makeTouch(int id, double wx, double wy) const {
  Touch t;
  t.id = id;
  t.winX = wx;
  t.winY = wy;
  const Point g = game_.windowToGui(wx, wy), w = game_.windowToWorld(wx, wy);
  t.guiX = g.x;
  t.guiY = g.y;
  t.worldX = w.x;
  t.worldY = w.y;
  return t;
}

// The front of held_ is the touch held longest. When it lifts while another is still down, the
// next one takes its place and the reported position jumps to that touch.
Point Input::firstGui() const {
  if (!held_.empty()) return game_.windowToGui(held_.front().winX, held_.front().winY);
  return game_.windowToGui(lastWinX_, lastWinY_);
}

Point Input::firstWorld() const {
  if (!held_.empty()) return game_.windowToWorld(held_.front().winX, held_.front().winY);
  return game_.windowToWorld(lastWinX_, lastWinY_);
}

// Tests the position stored when the touch went down, so a later move does not matter, and a tap
// released within the same frame still counts.
bool Input::pressedGui(const Rect& r) const {
  for (const Touch& t : downs_)
    if (r.contains(t.guiX, t.guiY)) return true;
  return false;
}

bool Input::pressedWorld(const Rect& r) const {
  for (const Touch& t : downs_)
    if (r.contains(t.worldX, t.worldY)) return true;
  return false;
}

// A key pressed and released within one frame is still in pressed_ but no longer in heldKeys_, so
// keyPressed is true while keyHeld is false.
bool Input::keyPressed(SDL_Scancode sc) const {
  return !textActive_ && std::find(pressed_.begin(), pressed_.end(), sc) != pressed_.end();
}

bool Input::keyHeld(SDL_Scancode sc) const {
  return !textActive_ && std::find(heldKeys_.begin(), heldKeys_.end(), sc) != heldKeys_.end();
}

void Input::startText() {
  if (!textActive_) {
    textActive_ = true;
    // Forgetting the held keys means their later releases are no longer dispatched, because KeyUp
    // only reports keys found in this list.
    heldKeys_.clear();
    SDL_StartTextInput();
  }
}

void Input::stopText() {
  if (textActive_) {
    textActive_ = false;
    // beginFrame does not clear the composition, so an unfinished one would outlive the text
    // entry.
    composition_.clear();
    SDL_StopTextInput();
  }
}

std::string Input::clipboard() const {
  if (!SDL_HasClipboardText()) return "";
  char* t = SDL_GetClipboardText();
  std::string out = t ? t : "";
  // SDL returns an allocated copy that the caller has to free; out already holds its own.
  SDL_free(t);
  return out;
}

bool Input::setClipboard(const std::string& text) {
  return SDL_SetClipboardText(text.c_str()) == 0;
}

// Gives a new finger the smallest unused id from 1, since 0 belongs to the mouse. With fingers 1
// and 2 down, lifting 1 frees that id and the next finger gets 1 again.
int Input::fingerId(SDL_FingerID f) {
  for (auto& [sdl, id] : fingers_)
    if (sdl == f) return id;
  int id = 1;
  while (
      std::any_of(fingers_.begin(), fingers_.end(), [&](const auto& p) { return p.second == id; }))
    ++id;
  fingers_.emplace_back(f, id);
  return id;
}

void Input::releaseFinger(int id) {
  fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(),
                                [&](const auto& p) { return p.second == id; }),
                 fingers_.end());
}

void Input::pumpSdl() {
  SDL_Event ev;
  // Mouse positions come in window points; the frame may have more pixels (high density).
  int pw = game_.windowWidth(), ph = game_.windowHeight();
  int ww = pw, wh = ph;
  // Without a focused window the sizes stay equal and the scale is 1. For a window 540 points wide
  // with a 1080 pixel frame, kx is 2 and a click at x 100 lands at pixel 200.
  if (SDL_Window* w = SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus())
    SDL_GetWindowSize(w, &ww, &wh);
  const double kx = ww > 0 ? double(pw) / ww : 1, ky = wh > 0 ? double(ph) / wh : 1;
  while (SDL_PollEvent(&ev)) {
    InputEvent e;
    switch (ev.type) {
      case SDL_QUIT:
        e.type = InputEvent::Type::Quit;
        break;
      case SDL_WINDOWEVENT:
        // The continue here and in the cases below goes on with the polling loop, so an ignored
        // event never reaches the queue.
        if (ev.window.event != SDL_WINDOWEVENT_SIZE_CHANGED &&
            ev.window.event != SDL_WINDOWEVENT_RESIZED)
          continue;
        e.type = InputEvent::Type::Resized;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // SDL also reports fingers as a simulated mouse. Skipping that one keeps a finger from
        // arriving twice, once as touch 0 and once under its own id.
        if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) continue;
        e.type = ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Type::TouchDown
                                                : InputEvent::Type::TouchUp;
        e.touchId = 0;
        e.winX = ev.button.x * kx;
        e.winY = ev.button.y * ky;
        break;
      case SDL_MOUSEMOTION:
        // Motion without the left button is mere hovering and makes no touch; touchId keeps its
        // default 0, the mouse.
        if (ev.motion.which == SDL_TOUCH_MOUSEID || !(ev.motion.state & SDL_BUTTON_LMASK)) continue;
        e.type = InputEvent::Type::TouchMove;
        e.winX = ev.motion.x * kx;
        e.winY = ev.motion.y * ky;
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP:
        e.type = ev.type == SDL_FINGERDOWN ? InputEvent::Type::TouchDown
                 : ev.type == SDL_FINGERUP ? InputEvent::Type::TouchUp
                                           : InputEvent::Type::TouchMove;
        e.touchId = fingerId(ev.tfinger.fingerId);
        // Finger positions are fractions of the window, so they scale by the frame size directly:
        // 0.5 of 1080 is pixel 540.
        e.winX = ev.tfinger.x * pw;
        e.winY = ev.tfinger.y * ph;
        // Freed only after the event has taken the id, so the release still names the right touch.
        if (ev.type == SDL_FINGERUP) releaseFinger(e.touchId);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        e.type = ev.type == SDL_KEYDOWN ? InputEvent::Type::KeyDown : InputEvent::Type::KeyUp;
        e.scancode = ev.key.keysym.scancode;
        e.key = ev.key.keysym.sym;
        e.mod = ev.key.keysym.mod;
        e.repeat = ev.key.repeat != 0;
        break;
      case SDL_TEXTINPUT:
        e.type = InputEvent::Type::Text;
        e.text = ev.text.text;
        break;
      case SDL_TEXTEDITING:
        e.type = InputEvent::Type::Composition;
        e.text = ev.edit.text;
        break;
      case SDL_DROPFILE:
        if (!ev.drop.file) continue;
        e.type = InputEvent::Type::Drop;
        e.text = ev.drop.file;
        // The path was allocated by SDL and is ours to free once copied.
        SDL_free(ev.drop.file);
        break;
      default:
        continue;
    }
    queue_.push_back(std::move(e));
  }
}

// held_, heldKeys_, composition_ and quit_ carry over between frames; everything cleared here
// describes a single frame. A handler sees the events applied so far, not the ones still waiting
// behind it.
void Input::beginFrame() {
  downs_.clear();
  moves_.clear();
  ups_.clear();
  pressed_.clear();
  typed_.clear();
  dropped_.clear();
  backspaces_ = 0;
  enter_ = false;
  back_ = false;
  std::vector<InputEvent> events;
  // Swapping first lets a handler push events during the loop: they land in the emptied queue_ and
  // wait for the next frame.
  events.swap(queue_);
  for (InputEvent& e : events) {
    switch (e.type) {
      case InputEvent::Type::Quit:
        quit_ = true;
        break;
      case InputEvent::Type::Resized:
        // Applied in its place in the queue, so touches behind it are converted after the refresh.
        game_.refreshWindowSize();
        break;
      case InputEvent::Type::Drop:
        if (!e.text.empty()) dropped_.push_back(e.text);
        break;
      case InputEvent::Type::TouchDown: {
        Touch t = makeTouch(e.touchId, e.winX, e.winY);
        // A repeated down for an id replaces the old entry and moves it to the end, so an id is
        // held at most once.
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const Touch& h) { return h.id == t.id; }),
                    held_.end());
        held_.push_back(t);
        downs_.push_back(t);
        if (held_.front().id == t.id) {
          lastWinX_ = t.winX;
          lastWinY_ = t.winY;
        }
        game_.dispatchTouch(TouchPhase::Down, t);
        break;
      }
      case InputEvent::Type::TouchMove: {
        auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const Touch& h) { return h.id == e.touchId; });
        // A move without a matching down, such as one following a release, is dropped. The same
        // goes for an up below.
        if (it == held_.end()) break;
        *it = makeTouch(e.touchId, e.winX, e.winY);
        Touch t = *it;
        moves_.push_back(t);
        if (it == held_.begin()) {
          lastWinX_ = t.winX;
          lastWinY_ = t.winY;
        }
        game_.dispatchTouch(TouchPhase::Move, t);
        break;
      }
      case InputEvent::Type::TouchUp: {
        auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const Touch& h) { return h.id == e.touchId; });
        if (it == held_.end()) break;
        Touch t = makeTouch(e.touchId, e.winX, e.winY);
        if (it == held_.begin()) {
          lastWinX_ = t.winX;
          lastWinY_ = t.winY;
        }
        // Erased before the dispatch, so a handler for the last release already finds touching()
        // false.
        held_.erase(it);
        ups_.push_back(t);
        game_.dispatchTouch(TouchPhase::Up, t);
        break;
      }
      case InputEvent::Type::KeyDown: {
        if (textActive_) {
          // Keys edit the text alone: no back key, no shortcuts.
          const bool ctrl = (e.mod & KMOD_CTRL) != 0, shift = (e.mod & KMOD_SHIFT) != 0;
          // Key repeats count for Backspace, so holding it keeps deleting. A repeated Enter does
          // not set enter_, but leaves it set if a real press came earlier in the frame.
          if (e.scancode == SDL_SCANCODE_BACKSPACE)
            ++backspaces_;
          else if (e.scancode == SDL_SCANCODE_RETURN || e.scancode == SDL_SCANCODE_KP_ENTER)
            enter_ = !e.repeat || enter_;
          else if ((ctrl && e.scancode == SDL_SCANCODE_V) ||
                   (shift && e.scancode == SDL_SCANCODE_INSERT))
            typed_ += clipboard();
          break;
        }
        KeyEvent k;
        k.scancode = e.scancode;
        // An event may carry only a scancode; the keycode then comes from the current keyboard
        // layout.
        k.key = e.key != SDLK_UNKNOWN ? e.key : SDL_GetKeyFromScancode(e.scancode);
        k.down = true;
        k.repeat = e.repeat;
        k.mod = e.mod;
        k.back = e.scancode == SDL_SCANCODE_ESCAPE || e.scancode == SDL_SCANCODE_AC_BACK ||
                 k.key == SDLK_AC_BACK;
        // Repeats still reach the handlers below, but do not count as a new press.
        if (!e.repeat) {
          pressed_.push_back(e.scancode);
          if (std::find(heldKeys_.begin(), heldKeys_.end(), e.scancode) == heldKeys_.end())
            heldKeys_.push_back(e.scancode);
          if (k.back) back_ = true;
        }
        game_.dispatchKey(k);
        break;
      }
      case InputEvent::Type::KeyUp: {
        const bool wasHeld =
            std::find(heldKeys_.begin(), heldKeys_.end(), e.scancode) != heldKeys_.end();
        heldKeys_.erase(std::remove(heldKeys_.begin(), heldKeys_.end(), e.scancode),
                        heldKeys_.end());
        // Only a release whose press was recorded is passed on. The Enter that ended a text entry
        // was never recorded, so its release stays silent.
        if (textActive_ || !wasHeld) break;
        KeyEvent k;
        k.scancode = e.scancode;
        k.key = e.key != SDLK_UNKNOWN ? e.key : SDL_GetKeyFromScancode(e.scancode);
        k.down = false;
        k.mod = e.mod;
        k.back = e.scancode == SDL_SCANCODE_ESCAPE || e.scancode == SDL_SCANCODE_AC_BACK;
        game_.dispatchKey(k);
        break;
      }
      case InputEvent::Type::Text:
        if (textActive_) typed_ += e.text;
        break;
      case InputEvent::Type::Composition:
        if (textActive_) composition_ = e.text;
        break;
    }
  }
}

}  // namespace engine
