#pragma once
// Player cards: a round picture in a ring with the player's name beside it, or
// "Вы" on the player's own card. Seats at the table and room cards are cards.
#include <string>

#include "engine/game.h"

// The built-in default picture, also the mask that makes pictures round.
inline constexpr const char* kDefaultAvatar = "Spr_profile_1";
// The card's ring.
inline constexpr const char* kCardRing = "profileRing_holder";

class PlayerProfile : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas& c) override;

  std::string uid;
  std::string myUid = "noone";
  std::string nickname;
  std::string picture;  // the card's `sprite`: the picture's name in the sprite table
  bool sprite_ok = false;
  int draw_dir = 3;  // where the name goes: 0 left, 1 above, 2 right, 3 below
  engine::Font font = engine::Font::Normal;
  double w = 100, h = 100;
  bool draw_nickname = true;
  bool draw_nickname_me = true;
  bool draw_photo = true;
  engine::Colour nameColour = engine::colours::white;

  // The text written beside the card: "Вы" on the own card, else the nickname.
  std::string shownName() const;
  // The card's box at its current scale (centred on x, y).
  engine::Rect box() const;

 protected:
  void drawCard(engine::Canvas& c);
};

// The same card drawn in screen space.
class PlayerProfile_gui : public PlayerProfile {
 public:
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawCard(c); }
};

// The local player's own picture: "my_pic.png" from the data folder when it
// exists (loaded once per run under the name "my_pic"), else the built-in
// picture named by the profile's "photo" when it names one, else the default.
std::string PlayerProfile_localPicture(engine::Game& g);
