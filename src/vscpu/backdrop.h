#pragma once
// The menu screens' common look: the backdrop behind everything and a title line.
#include <string>

#include "engine/game.h"

inline constexpr engine::Colour kMenuInk = engine::Colour::hex(0x4a3012);    // dark brown on cards
inline constexpr engine::Colour kMenuCream = engine::Colour::hex(0xfff4d6);  // titles on the felt

// Where the 1080 x 1920 content sits in a screen layer that is wider or taller.
engine::Point Menu_origin(const engine::Game& g);

// The menu backdrop ("menu_background") stretched over the whole screen layer,
// or over the whole view when `world` is set (screens with world elements, which
// the screen layer would cover).
class Menu_backdrop : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas& c) override;
  void onDrawGui(engine::Canvas& c) override;
  bool coversFrame() const override;
  bool world = false;

 private:
  void paint(engine::Canvas& c, double x, double y, double w, double h) const;
};

// A title line in the large font, centred on (x, y) in screen space, with a soft shadow.
class Menu_title : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  std::string text;
  double textScale = 1;
};
