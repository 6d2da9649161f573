#pragma once
// Popups: panels that slide in from the left, wait for an answer, slide out to
// the right and only then act on it. Popups queue: one made while another is
// open waits off-screen. While any popup exists, screen buttons ignore presses
// (Popup_isOn). Also the waiting indicators and text entry.
#include <functional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "ui/keyboard_logic.h"
#include "ui/scroll.h"
#include "ui/tween.h"

// The family's common base: no behaviour; it is what Popup_isOn counts.
class Popup : public engine::Entity {};

// How many popups exist (queued and leaving ones included); buttons return at once when not 0.
int Popup_isOn(const engine::Game& g);

class Popup_system : public Popup {
 public:
  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;

  std::string title, text;
  std::string panel = "popup_panel";  // or "popup_panel_small"
  double goX = 0, goY = 0;
  double K = 5;
  bool exit_ = false;
  int exit_option = 0;  // 0 OK or yes, 1 no
  bool title_draw = true, text_draw = true;
  bool paused = false;
  // The title, button and text lines, as offsets from the panel's centre.
  double title_y = 0, button_y = 0, text_y = 0;
  // Run with the answer after the popup's own user event, just before removal.
  std::function<void(int answer)> onAnswer;

  double panelWidth() const;
  double panelHeight() const;
  // The answer event has run; the popup goes at the end of this step.
  bool answered() const { return answered_; }

 protected:
  // One frame after creation, once the creator has chosen the panel.
  virtual void setUpLines();
  virtual std::string shownText() const { return text; }
  // Runs the answer (own user event, onAnswer) and removes the popup.
  void leave();
  bool setUp_ = false;
  bool answered_ = false;
  ui::TweenPhases tween;
};

class Popup_ok : public Popup_system {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  std::string button_spr;
  bool button_blocked = false;
};

class Popup_ask : public Popup_system {
 public:
  // Hit zones on the button line, from the panel's centre: yes to the right,
  // no to the left (no is drawn smaller, so its zone is smaller too).
  static constexpr double kYesDX = 90, kYesRadius = 70;
  static constexpr double kNoDX = -90, kNoRadius = 50;

  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  std::string button_ok = "popup_button_yes";
  std::string button_not = "popup_button_no";
};

// A popup holding a screen-space scroll list. User event 0 closes it; user
// event 1 runs once when the panel first arrives near the centre.
class popup_scroll : public Popup_system {
 public:
  void onCreate() override;
  void onStep() override;
  void onDestroy() override;
  void onUser(int n) override;

  std::vector<engine::Ref<Scroll_parent_GUI>> list;  // rows, handed to the list
  engine::Ref<Scroll_GUI> scroll;
  double scroll_w = 490, scroll_h = 600, scroll_yoffet = 0;
  std::string zone;  // optional picture behind the list
  bool goingToCenter = true;

 protected:
  void setUpLines() override;
  // Called once by user event 1 (the panel has arrived).
  virtual void arrived() {}
  void onDrawGui(engine::Canvas& c) override;
};

// Text entry: the physical keyboard on desktop, the system keyboard on phones
// (both through SDL text input). Keys reach the text alone while it is open.
class keyboard : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onDestroy() override;

  std::string text;
  engine::Ref<engine::Entity> change_to;  // runs user event change_event after every change
  int change_event = 0;
  engine::Ref<engine::Entity> finish_to;  // runs user event finish_event once when entry ends
  int finish_event = 0;
  bool end_called = false;
  // A keyboard whose popup still waits in the queue takes no keys yet.
  bool enabled = true;

  // Replaces the text (a paste) without signalling a change.
  void setText(const std::string& t) { logic_.text = text = t; }
  // Ends entry: delivers the finish once and stops reading keys.
  void close();

 private:
  void changed();
  ui::KeyboardLogic logic_;
  [[maybe_unused]] int grace_ = 10;  // frames before a hidden system keyboard counts
};

// A text line fed by the keyboard. Enter (or the done key) closes it like OK.
class Popup_textBox : public Popup_ok {
 public:
  void onCreate() override;
  void onStep() override;
  void onUser(int n) override;  // 1 take the keyboard's text, 2 close
  void onDestroy() override;

  std::string character = "|";  // the caret, blinking
  engine::Ref<keyboard> myKeyboard_input;
  // Run (with this popup still alive, `text` the entered text) as it is removed.
  engine::Ref<engine::Entity> callback;
  int callback_event = 0;

 protected:
  std::string shownText() const override { return text + character; }
  virtual std::string take(const std::string& typed) const { return typed; }
  int blink_ = 0;
  bool calledBack_ = false;
};

// Upper-case code entry with a paste button; stays high above the system keyboard.
class Popup_textBox_code : public Popup_textBox {
 public:
  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;
  // The paste button's centre relative to the panel's.
  static constexpr double kPasteDX = 240, kPasteDY = -40, kPasteR = 60;
  // The characters a code has: a paste keeps the clipboard's last this many,
  // so a code pasted with words before it comes in whole.
  int codeLength = 6;

 protected:
  std::string take(const std::string& typed) const override;
};

// The waiting indicator: a spinning domino over everything, with the lettering
// above it; loops the clock while it exists.
class Popup_wait : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onDestroy() override;
  void onDrawGui(engine::Canvas& c) override;
  int faceA = 0, faceB = 0;
  int clock = engine::kNone;  // the looping sound's handle

 private:
  unsigned rnd_ = 0x2545F491u;
};

// The older indicator: a rocking hourglass under the lettering at half size.
class Popup_wait_old : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onDestroy() override;
  void onDrawGui(engine::Canvas& c) override;
  int clock = engine::kNone;

 private:
  ui::TweenPhases tween;
  double rock_ = 0;
};

// The lettering shown by both indicators.
inline constexpr const char* kWaitLettering = "Подождите...";
