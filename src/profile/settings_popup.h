#pragma once
// The age popup and its confirmation. The age decides whether the player sees
// other players' uploaded pictures; it is saved at every press.
#include "engine/game.h"
#include "ui/popup.h"

class Settings_age;

// The age popup (OK popup, small panel, "Your Age?"). Opening it adds the
// settings keys the record lacks; its OK removes the age widgets and asks for
// confirmation.
class Popup_Settings : public Popup_ok {
 public:
  void onCreate() override;
  void onUser(int n) override;
  void onDestroy() override;

  engine::Ref<engine::Entity> age, less, add;  // the three widgets

 protected:
  // The title sits higher in the band, clear of the age under it.
  void setUpLines() override;

 private:
  void removeWidgets();
};

// Opens the age popup (queued behind any popup on show).
Popup_Settings& Settings_open(engine::Game& g);

// A widget that keeps its offset from the age popup as it slides and goes with it.
class Settings_widget : public engine::Entity {
 public:
  void onStep() override;
  void onDraw(engine::Canvas&) override {}

  engine::Ref<Popup_Settings> popup;
  double dx = 0, dy = 0;  // offset from the popup's centre

 protected:
  // The popup is on show and takes presses (not queued, not leaving).
  bool live() const;
};

// The age, large on its medallion, with the two lines under it.
class Settings_age : public Settings_widget {
 public:
  static constexpr double kDY = -125;
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;
  int age = 15;  // read from the record on creation
};

// The minus button left of the age; Settings_age_add is the same picture mirrored.
class Settings_age_less : public Settings_widget {
 public:
  static constexpr double kDX = 100;  // from the age, left for minus, right for plus
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;

  engine::Ref<Settings_age> ageWidget;
  // Half the hit box's side, in screen units.
  static constexpr double kHalf = 40;

 protected:
  virtual int delta() const { return -1; }
  virtual double mirror() const { return 1; }
};

class Settings_age_add : public Settings_age_less {
 protected:
  int delta() const override { return 1; }
  double mirror() const override { return -1; }
};

// "is your age?": yes closes it, no opens the age popup again.
class Popup_Settings_confimation : public Popup_ask {
 public:
  void onCreate() override;
  void onUser(int n) override;
  void onDrawGui(engine::Canvas& c) override;
  int age = 15;  // read from the record when it opens
};
