/*
 * Animates table feedback and decorations with numbered alarms and small per-frame moves. A banner
 * waits, slides, stays and leaves: its alarms flip paused and exit_, the step eases it toward goX
 * and goY, and the end of the step retargets it past the right edge and removes it. Badges and
 * markers are timed the same way and destroy themselves once their opacity has run out. Values the
 * base onCreate reads, such as displayScale, firstWait and startScale, must be set by a subclass
 * before it calls the base.
 */
#include "table/effects.h"

#include <algorithm>
#include <cmath>

#include "table/controller.h"
#include "table/end_popups.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/sound_adapter.h"
#include "ui/view_scaler.h"

namespace {

constexpr int kBannerDepth = -50;
constexpr int kBadgeDepth = -10;
// A banner whose picture is not known yet is taken to be this wide.
constexpr double kUnknownWidth = 1000;

// Banner alarms.
constexpr int kFirstWaitAlarm = 0;
constexpr int kStayAlarm = 1;
// Shares the alarm array with the two base banner alarms, so its index must differ from both.
constexpr int kBadgeFadeAlarm = 2;
// Badge alarms.
constexpr int kToCenterAlarm = 0;
constexpr int kFadeAlarm = 1;
constexpr int kToCenterFrames = 30;
constexpr int kBackFrames = 60;
// Marker alarm: its delay.
constexpr int kDelayAlarm = 0;

constexpr int kFaceFrames = 28;
// One frame for each step of five points: 60 / 5 = 12.
constexpr int kBadgeFrames = 12;

const engine::Colour kDarkBrown = engine::Colour::hex(0x4a3012);
const engine::Colour kCream = engine::Colour::hex(0xf8f0d8);

// Opacity counts as gone once it has fallen to 0 (sums of 0.05 steps never
// land exactly on it).
constexpr double kGone = 1e-9;

double spriteWidth(engine::Game& g, const std::string& name) {
  const engine::SpriteInfo* i = g.sprites().info(name);
  return i ? i->width : kUnknownWidth;
}

}  // namespace

const char* Dominoes_rulesName(rules::Variant rules) {
  switch (rules) {
    case rules::Variant::Block:
      return "Блокировка";
    case rules::Variant::Fives:
      return "Пятёрки";
    default:
      return "Домино с базаром";
  }
}

// Takes the largest scale for one line, then looks for a larger one with line breaks. A text 400
// wide and 50 high in a 200 x 100 box with maxScale 1 gets 0.5 on one line; if it breaks into two
// lines that fit at scale 1, it is drawn at 1. The max with 1.0 keeps a zero measure from
// dividing.
void Dominoes_fitText(engine::Canvas& c, engine::Game& g, const std::string& text, double cx,
                      double cy, double w, double h, engine::Font font, engine::Colour colour,
                      double maxScale, double alpha) {
  if (text.empty() || w <= 0 || h <= 0) return;
  engine::TextStyle st;
  st.font = font;
  st.colour = colour;
  st.alpha = alpha;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // One line at the largest scale that fits, unless breaking it lets it stand larger.
  const double oneLine = std::min({maxScale, w / std::max(1.0, g.text().width(text, font)),
                                   h / std::max(1.0, g.text().lineSkip(font))});
  double best = oneLine;
  double wrap = -1;
  if (text.find(' ') != std::string::npos) {
    // Runs from large to small, so the first fit is the largest step. The width is checked too,
    // because a single long word can stay wider than the wrap width.
    for (double s = maxScale; s > oneLine; s -= 0.05) {
      engine::TextStyle t = st;
      t.scale = s;
      t.wrapWidth = w;
      const engine::Point m = g.text().measure(text, t);
      if (m.x <= w && m.y <= h) {
        best = s;
        wrap = w;
        break;
      }
    }
  }
  st.scale = best;
  st.wrapWidth = wrap;
  c.text(text, cx, cy, st);
}

// ---------------------------------------------------------------- banners

void Game_vizual_inOut::placeAtStart(const std::string& willShow) {
  // A picture 900 wide at scale 0.7 starts at x = -(630 + 100) = -730.
  engine::Game& g = game();
  const double w = willShow.empty() ? kUnknownWidth : spriteWidth(g, willShow);
  x = -(w * displayScale + 100);
  y = g.guiHeight() / 2;
}

// Reads displayScale and firstWait, so they must already be set. The image is normally still empty
// here, which makes the start point use the unknown width; subclasses place the banner again with
// the real name.
void Game_vizual_inOut::onCreate() {
  engine::Game& g = game();
  placeAtStart(image);
  goX = g.guiWidth() / 2;
  goY = g.guiHeight() / 2;
  depth = kBannerDepth;
  paused = true;
  exit_ = false;
  alarm[kFirstWaitAlarm] = firstWait;
}

void Game_vizual_inOut::shown() {}

// The stay is counted from the start of the slide, not from arrival. With K = 5, about 0.8^30, or
// 0.1 %, of the way is left after 30 frames, so the banner has practically arrived.
void Game_vizual_inOut::onAlarm(int i) {
  if (i == kFirstWaitAlarm) {
    paused = false;
    shown();
    alarm[kStayAlarm] = stayFrames;
  } else if (i == kStayAlarm) {
    exit_ = true;
  }
}

// Moves a fixed share of what is left: from 1000 px away it goes 200, then 160, then 128.
void Game_vizual_inOut::onStep() {
  if (paused) return;
  x += (goX - x) / K;
  y += (goY - y) / K;
}

void Game_vizual_inOut::onStepEnd() {
  if (!exit_ || left_) return;
  engine::Game& g = game();
  goX = g.guiWidth() + 500;
  goY = g.guiHeight() / 2;
  // Easing only approaches its goal, so a distance ends the exit instead of equality. The left_
  // flag keeps user event 0 from running twice, and the event runs before destroy so that it still
  // has a live banner.
  if (std::fabs(x - goX) < 20) {
    left_ = true;
    onUser(0);
    destroy();
  }
}

void Game_vizual_inOut::drawLabel(engine::Canvas& c) {
  if (label.empty()) return;
  // The band of the banner pictures: 700 x 136 of 900 x 220, a little above the middle.
  const double s = displayScale;
  Dominoes_fitText(c, game(), label, x, y - 2 * s, 620 * s, 118 * s, engine::Font::Large,
                   labelColour, 1.5 * s, alpha);
}

void Game_vizual_inOut::onDrawGui(engine::Canvas& c) {
  // The image stays empty during the first wait, which also hides a label that was set at
  // creation.
  if (image.empty()) return;
  c.sprite(image, frame, x, y, displayScale, displayScale, 0, engine::colours::white, alpha);
  drawLabel(c);
}

void Game_start::onCreate() {
  displayScale = 0.7;
  Game_vizual_inOut::onCreate();
  placeAtStart("rules_button");
  Sound_Adapter_play(game(), ui::Cue_matchStart, 50, false);
}

// The rules are read when the wait ends, not at creation; without a controller the banner falls
// back to Draw.
void Game_start::shown() {
  image = "rules_button";
  const Dominoes_controller* ctl = Dominoes_ctrl(game());
  const rules::Variant variant = ctl ? ctl->rules : rules::Variant::Draw;
  frame = rules::toInt(variant);
  label = Dominoes_rulesName(variant);
  labelColour = kDarkBrown;
}

// The name's centre is the middle of 236 to 612, which is 424, less the picture's middle at 320:
// 104. The box of 352 leaves 12 free on each side of those 376.
void Game_start::onDrawGui(engine::Canvas& c) {
  if (image.empty()) return;
  const double s = displayScale;
  c.sprite(image, frame, x, y, s, s, 0, engine::colours::white, alpha);
  // The card of the rules picture: its icon on the left third, the name on the
  // right two thirds (of 640 x 300: from 236 to 612).
  Dominoes_fitText(c, game(), label, x + 104 * s, y - 4 * s, 352 * s, 220 * s, engine::Font::Large,
                   labelColour, 1.0 * s, alpha);
}

void Game_yourTurn::onCreate() {
  displayScale = 1;
  firstWait = 30;
  Game_vizual_inOut::onCreate();
  placeAtStart("Game_yourTurn");
  label = "Ваш ход!";
  labelColour = kDarkBrown;
}

void Game_yourTurn::onStep() {
  // Kept high on the screen, clear of the hand and the table's middle.
  y = game().guiHeight() / 3;
  // Making the goal equal to y cancels the vertical easing, and it also overrides the half-height
  // goal that the exit sets at the end of each step.
  goY = y;
  Game_vizual_inOut::onStep();
}

void Game_yourTurn::shown() {
  image = "Game_yourTurn";
  Sound_Adapter_play(game(), ui::Cue_yourTurn, 50, false);
}

// Each badge is held right after it is created, because its own onCreate has just armed the flight
// to the middle. The fade alarm runs independently of the banner's wait.
void Game_blockedGame::onCreate() {
  Game_vizual_inOut::onCreate();
  placeAtStart("Game_blockedGame");
  label = "Рыба!";
  labelColour = kCream;
  engine::Game& g = game();
  for (Dominoes_player* p : g.all<Dominoes_player>()) {
    Game_block& b = g.createAt<Game_block>(p->x, p->y);
    b.hold();
    badges.push_back(&b);
  }
  alarm[kBadgeFadeAlarm] = 30;
}

void Game_blockedGame::shown() {
  image = "Game_blockedGame";
}

void Game_blockedGame::onAlarm(int i) {
  // A table that opens blocked (a resumed match) shows the start banner first:
  // both would stand in the same place.
  if (i == kFirstWaitAlarm) {
    for (const Game_start* s : game().all<Game_start>())
      if (!s->exit_) {
        // Asks again a frame later, and returns before the base can start the slide or the stay.
        // It stops waiting once the start banner is on its way out.
        alarm[kFirstWaitAlarm] = 1;
        return;
      }
  }
  Game_vizual_inOut::onAlarm(i);
  if (i != kBadgeFadeAlarm) return;
  // A badge may be gone already, so each reference is checked before use.
  for (auto& r : badges)
    if (Game_vizual_feature* b = r.get()) b->fade();
}

void Game_blockedGame::onUser(int n) {
  if (n == 0) game().create<Popup_Dominoes_blockedGame_points>();
}

// ---------------------------------------------------------------- badges

void Game_vizual_feature::onCreate() {
  depth = kBadgeDepth;
  startX = x;
  startY = y;
  scaleX = scaleY = startScale;
  toCenter = true;
  alpha_out = false;
  started_ = true;
  alarm[kToCenterAlarm] = kToCenterFrames;
  alarm[kFadeAlarm] = kToCenterFrames + kBackFrames;
}

// Both alarms must be switched off, or the badge would begin to fade at frame 90 by itself.
// Position and scale go back to their start values.
void Game_vizual_feature::hold() {
  held = true;
  toCenter = false;
  alarm[kToCenterAlarm] = -1;
  alarm[kFadeAlarm] = -1;
  x = startX;
  y = startY;
  scaleX = scaleY = startScale;
}

void Game_vizual_feature::fade() {
  alpha_out = true;
}

void Game_vizual_feature::onAlarm(int i) {
  if (i == kToCenterAlarm)
    toCenter = false;
  else if (i == kFadeAlarm)
    alpha_out = true;
}

// After 30 frames about 0.9^30, or 4 %, of the way to the middle is left; the way back then starts
// from there. The fade lies outside the held test, so a held badge can still disappear.
void Game_vizual_feature::onStep() {
  if (!held) {
    engine::Game& g = game();
    const double tx = toCenter ? g.guiWidth() / 2 : startX;
    const double ty = toCenter ? g.guiHeight() / 2 : startY;
    const double ts = toCenter ? 1.0 : startScale;
    x += (tx - x) / 10;
    y += (ty - y) / 10;
    scaleX += (ts - scaleX) / 10;
    scaleY = scaleX;
  }
  if (alpha_out) {
    // From full opacity, steps of 0.05 take about 20 frames.
    alpha -= alpha_out_step;
    if (alpha <= kGone) destroy();
  }
}

void Game_vizual_feature::onDrawGui(engine::Canvas& c) {
  if (sprite.empty()) return;
  c.sprite(sprite, frame, x, y, scaleX, scaleY, 0, engine::colours::white, std::max(0.0, alpha));
}

void Game_block::onCreate() {
  startScale = 0.4;
  sprite = "Game_block";
  Game_vizual_feature::onCreate();
  Sound_Adapter_play(game(), ui::Cue_pass, 40, false);
}

void Game_addFives::onCreate() {
  sprite = "Game_addFives";
  Game_vizual_feature::onCreate();
  Sound_Adapter_play(game(), ui::Cue_fives, 40, false);
}

void Game_addFives::onDrawGui(engine::Canvas& c) {
  // The creator sets the frame; a badge exists for +5 to +60.
  frame = std::clamp(frame, 0, kBadgeFrames - 1);
  Game_vizual_feature::onDrawGui(c);
}

// ---------------------------------------------------------------- markers

void Game_vizual_one::onCreate() {
  scaleX = scaleY = 0.5;
  shown = false;
}

void Game_vizual_one::onAlarm(int i) {
  // The shown test keeps a second alarm from playing the sound again.
  if (i != kDelayAlarm || shown) return;
  shown = true;
  appear();
}

void Game_vizual_one::onStep() {
  if (!shown) return;
  // Over a fade of about 20 frames the marker falls about 60 px.
  y += step_y;
  alpha -= step_alpha;
  if (alpha <= kGone) destroy();
}

void Game_vizual_one::onDrawEnd(engine::Canvas& c) {
  if (!shown || sprite.empty()) return;
  c.sprite(sprite, 0, x, y, scaleX, scaleY, 0, engine::colours::white, std::max(0.0, alpha));
}

void Game_onePlus::onCreate() {
  Game_vizual_one::onCreate();
  sprite = "Game_onePlus";
}

void Game_onePlus::appear() {
  Sound_Adapter_play(game(), ui::Cue_tileDrawn, 20, false);
}

void Game_oneMinus::onCreate() {
  Game_vizual_one::onCreate();
  sprite = "Game_oneMinus";
}

void Game_oneMinus::appear() {
  Sound_Adapter_play(game(), ui::Cue_tilePlayed, 20, false);
}

// ---------------------------------------------------------------- decorations

void background::onCreate() {
  depth = 1;
}

void background::onDraw(engine::Canvas& c) {
  const engine::Game& g = game();
  // The view's rectangle is read at every draw, so the backdrop follows a change of view size.
  c.spriteStretched(image, 0, ViewScaler_getLeft(g), ViewScaler_getTop(g), ViewScaler_getWidth(g),
                    ViewScaler_getHeight(g));
}

void Dominoes_Lettering::onCreate() {
  depth = -1;
  sprite = "Dominoes_Lettering";
  // At 0.75 the box for the text is 570 x 135 and its scale at most 1.5.
  scaleX = scaleY = 0.75;
}

void Dominoes_Lettering::onDrawGui(engine::Canvas& c) {
  c.sprite(sprite, 0, x, y, scaleX, scaleY, angle, colour, alpha);
  // The plaque's face: about 760 x 180 of its 900 x 300.
  Dominoes_fitText(c, game(), text, x, y, 760 * scaleX, 180 * scaleY, engine::Font::Large,
                   engine::colours::white, 2.0 * scaleX, alpha);
}

void Dominoes_smallAnimation::onCreate() {
  // Mixing in the id gives tiles created together different sequences. The direct call to the
  // alarm below picks the first face and starts the timer.
  rnd_ ^= static_cast<unsigned>(id()) * 2654435761u;
  sprite = kTileFaces;
  onAlarm(0);
}

void Dominoes_smallAnimation::onStep() {
  angle += 1;
}

void Dominoes_smallAnimation::onAlarm(int i) {
  if (i != 0) return;
  // Unsigned overflow wraps by definition, which this generator relies on. The face comes from the
  // upper bits, since the low bits of such a generator repeat after short periods.
  rnd_ = rnd_ * 1664525u + 1013904223u;
  frame = static_cast<int>((rnd_ >> 16) % kFaceFrames);
  alarm[0] = 15;
}

void Dominoes_smallAnimation::onDrawGui(engine::Canvas& c) {
  // The body goes first, so that the face lies on top of it.
  c.sprite(kTileBody, 0, x, y, scaleX, scaleY, angle);
  c.sprite(sprite, frame, x, y, scaleX, scaleY, angle);
}
