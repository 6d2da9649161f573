#pragma once
// The profile section: the player's picture and name with the buttons for the
// settings, help, sharing, the social page, the contact address and statistics.
// Every element lives in screen space; the buttons ignore presses while a popup
// is open and play the click when they act.
#include <string>

#include "engine/game.h"

class keyboard;

// Creates the default record when none exists.
class ProfileSection_controller : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas&) override {}
};

// The player's picture in its frame; pressing it opens the picture picker.
class ProfileSection_myPic : public engine::Entity {
 public:
  static constexpr double kSize = 200;
  static constexpr double kInset = 5;

  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string picture;  // the sprite-table name shown inside the frame
  double w = kSize, h = kSize;

  // Picks the current picture again (own picture, else the record's avatar).
  void showCurrent();
  engine::Rect box() const;

 private:
  int generation_ = -1;
};

// The small edit badge at the picture's lower right, at half scale.
class ProfileSection_edit_pic : public engine::Entity {
 public:
  static constexpr double kDX = 72, kDY = 72;
  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawSelf(c); }
  engine::Ref<ProfileSection_myPic> pic;
};

// The name under the picture, edited in place with the keyboard. The element
// itself (a pencil) stands just right of the name; a press on it or on the
// name starts editing, a second press ends it.
class ProfileSection_name : public engine::Entity {
 public:
  // From the picture's centre down to the name's centre line.
  static constexpr double kBelowPicture = 150;

  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onUser(int n) override;  // 1 the text changed, 2 entry finished
  void onDestroy() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  engine::Ref<ProfileSection_myPic> pic;
  std::string nickname;  // what is shown
  bool editing = false;
  engine::Ref<keyboard> input;

  // Starts or ends editing, as a press does.
  void toggle();
  // The name's text box and the pencil together, in screen space.
  engine::Rect box() const;
  // The colour the name is drawn in now: white, or yellow in the blink while editing.
  engine::Colour ink() const;

 private:
  void finish();
  double nameWidth() const;
  int blink_ = 0;
};

// The round buttons under the name. A press (no popup open) plays the click and acts.
class ProfileSection_button : public engine::Entity {
 public:
  static constexpr double kScale = 0.8;  // of the 150-unit pictures
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawSelf(c); }

 protected:
  virtual void pressed() = 0;
};

// Opens the age popup; the first time the section is shown (no settings in the
// record yet) it opens it by itself.
class ProfileSection_setting : public ProfileSection_button {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  bool openedOnce = false;

 protected:
  void pressed() override;
};

class ProfileSection_Help : public ProfileSection_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

// Shares the game: on this desktop build the sentence goes to the clipboard.
class ProfileSection_Share : public ProfileSection_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

class ProfileSection_Facebook : public ProfileSection_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

class ProfileSection_email : public ProfileSection_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

class ProfileSection_statistics : public ProfileSection_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override {}
};

// What the share button puts on the clipboard.
inline constexpr const char* kShareText = "Мирдоль: Search this app on app store";

// The section's extent around its centre, in screen units.
inline constexpr double kProfileSectionWidth = 900, kProfileSectionHeight = 520;
inline constexpr double kProfileSectionHeightNoButtons = 300;

// Creates the section centred at (x, y) in screen space: the picture, the name
// below it and, with buttons, a row of buttons below the name. With buttons it
// covers about 900 x 520 units, without them about 420 x 300 (the picture 150 above the centre, the
// name 130 below).
void ProfileSection_create(engine::Game& g, double x, double y, bool withButtons = true);
