#pragma once
// The base of the app shell's text buttons, and the popups its screens show.
#include <string>

#include "engine/game.h"
#include "ui/popup.h"

// True while a popup or the waiting indicator is up: screen buttons hold still.
bool App_popupShown(const engine::Game& g);

// A text button in screen space: its picture ("buttonParent" unless the kind
// chose another), then `text` centred on it in black in the normal font. A touch
// that goes down inside the picture while no popup is up plays the click and
// calls pressed().
class buttonParent : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string text;

  // The touch box in screen space (the picture's box, or a stand-in size without it).
  engine::Rect box() const;

 protected:
  virtual void pressed() {}
};

// A message with one OK button on the small panel.
class Popup_message : public Popup_ok {
 public:
  Popup_message(std::string title, std::string text);
  void onCreate() override;

 protected:
  // Texts of several lines are moved down so their first line clears the title band.
  void setUpLines() override;
};

// A yes/no question on the small panel; `answer` runs with 0 (yes) or 1 (no) as it leaves.
Popup_ask& App_question(engine::Game& g, const std::string& title, const std::string& text,
                        std::function<void(int answer)> answer);
