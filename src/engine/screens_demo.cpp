/*
 * Registers and builds a test scene out of three entity classes and some plain tiles. The backdrop
 * draws in world units through onDraw, while the overlay draws in onDrawGui with interface
 * coordinates. Motion comes from three sources: onStep turns the stars, an alarm changes their
 * frame, and the frame counter scrolls the rows in the overlay's surface. The overlay fills that
 * surface anew on each draw before it copies it to the canvas.
 */
#include "engine/screens_demo.h"

#include <cmath>
#include <string>

#include "engine/game.h"

namespace engine {

namespace {

// A backdrop in world units with a grid, so that the camera's moves and zoom show.
class DemoBackdrop : public Entity {
 public:
  void onCreate() override { depth = 1000; }
  void onDraw(Canvas& c) override {
    c.rect(0, 0, kContentWidth, kContentHeight, Colour::hex(0x1f5c3a));
    for (int x = 0; x <= int(kContentWidth); x += 120)
      c.line(x, 0, x, kContentHeight, Colour::rgb(255, 255, 255, 30), 2);
    for (int y = 0; y <= int(kContentHeight); y += 120)
      c.line(0, y, kContentWidth, y, Colour::rgb(255, 255, 255, 30), 2);
  }
};

// A world picture that turns and changes frame by timers.
class DemoSpinner : public Entity {
 public:
  double turn = 2;
  void onCreate() override { alarm[0] = 15; }
  void onAlarm(int i) override {
    if (i == 0) {
      // Frames run 0, 1, 2, 3 and back to 0. Setting the alarm again is what keeps the cycle
      // going.
      frame = (frame + 1) % 4;
      alarm[0] = 15;
    }
  }
  void onStep() override { angle += turn; }
};

class DemoOverlay : public Entity {
 public:
  Surface list;
  DigitFont digits{"engine_digits", "0123456789", 2};
  int taps = 0;

  void onCreate() override {
    depth = -100;
    // The surface needs the game's renderer, so it is made here and not in the member's
    // declaration.
    list = Surface(game().renderer(), 440, 300);
  }
  void onTouchDown(const Touch& t) override {
    ++taps;
    // Kept in interface coordinates because onDrawGui draws the mark; world coordinates would put
    // it elsewhere once the camera moves.
    lastX = t.guiX;
    lastY = t.guiY;
  }
  void onDrawGui(Canvas& c) override {
    TextStyle title;
    title.font = Font::Large;
    title.halign = HAlign::Center;
    c.text("Домино: ваш ход", 540, 90, title);
    TextStyle normal;
    normal.halign = HAlign::Center;
    normal.colour = Colour::hex(0xffe9a8);
    c.text("Обычный шрифт: съешь же ещё этих мягких французских булок", 540, 190, [&] {
      TextStyle s = normal;
      s.wrapWidth = 900;
      s.lineHeight = Text::size(Font::Normal) * 1.1;
      return s;
    }());

    // Panel with primitives.
    c.sprite("engine_panel", 0, 540, 1480, 1.5, 1.2);
    c.roundRect(140, 1290, 480, 1400, 24, Colour::hex(0xe94b3c));
    c.roundRect(600, 1290, 940, 1400, 24, Colour::hex(0xffffff), true, 6);
    c.circle(300, 1560, 60, Colour::rgb(60, 160, 233, 200));
    c.circle(540, 1560, 60, colours::white, true, 5);
    c.line(660, 1500, 900, 1620, colours::yellow, 8);
    TextStyle ok;
    ok.halign = HAlign::Center;
    ok.valign = VAlign::Middle;
    c.text("Да", 310, 1345, ok);
    c.text("Нет", 770, 1345, ok);

    // Digit font: the frame counter and a big number.
    c.digits(digits, std::to_string(game().frameCount()), 540, 1700, HAlign::Center, VAlign::Top,
             1.5);
    c.digits(digits, "0123456789", 540, 1820, HAlign::Center, VAlign::Top, 0.8,
             Colour::hex(0x9ef0ff));

    // A clipped canvas: rows drawn into a surface, partly outside it.
    game().drawTo(list, [&](Canvas& s) {
      s.clear(Colour::rgb(0, 0, 0, 120));
      // Rows lie 110 apart and the shift stays below 110: at frame 36 it is 108, at frame 37 it is
      // 111 - 110 = 1. Even at the largest shift the last row ends below y = 430, past the
      // surface's height of 300, so no gap opens at the bottom.
      const double shift = std::fmod(game().frameCount() * 3.0, 110.0);
      for (int i = 0; i < 5; ++i) {
        const double y = i * 110 - shift;
        s.roundRect(10, y + 5, 430, y + 100, 16,
                    i % 2 ? Colour::hex(0x2f4f7f) : Colour::hex(0x4f2f7f));
        TextStyle row;
        row.valign = VAlign::Middle;
        s.text("Строка " + std::to_string(i + 1), 30, y + 52, row);
      }
    });
    c.surface(list, 600, 560);
    c.rect(600, 560, 1040, 860, colours::white, true, 3);
    if (taps > 0) c.circle(lastX, lastY, 30, Colour::rgb(255, 255, 255, 160));
  }

 private:
  double lastX = 0, lastY = 0;
};

}  // namespace

void buildDemoScreen(Game& game) {
  game.create<DemoBackdrop>();
  // Tiles: plain, rotated, tinted and translucent, mirrored.
  auto& plain = game.createAt<Entity>(160, 520);
  plain.sprite = "engine_tile";
  auto& turned = game.createAt<Entity>(340, 520);
  turned.sprite = "engine_tile";
  turned.angle = 30;
  auto& tinted = game.createAt<Entity>(160, 820);
  tinted.sprite = "engine_tile";
  tinted.colour = Colour::hex(0x7fb8ff);
  tinted.angle = 90;
  auto& faded = game.createAt<Entity>(420, 820);
  faded.sprite = "engine_tile";
  faded.alpha = 0.45;
  faded.scaleX = 1.4;
  // The negative scale mirrors the picture top to bottom, with the same stretch of 1.4 as across.
  faded.scaleY = -1.4;
  for (int i = 0; i < 4; ++i) {
    auto& s = game.createAt<DemoSpinner>(150 + i * 130, 1080);
    s.sprite = "engine_star";
    // The four start on different frames, at scales 1, 1.3, 1.6 and 1.9. turn is read at each
    // step, so setting it after creation is early enough.
    s.frame = i;
    s.scaleX = s.scaleY = 1 + 0.3 * i;
    s.turn = 1 + i;
  }
  game.create<DemoOverlay>();
}

void registerScreens(ScreenRegistry& registry) {
  registry.add("EngineDemo", buildDemoScreen);
}

}  // namespace engine
