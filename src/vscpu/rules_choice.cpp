/*
 * Draws the opponent switch and the rules cards and turns a press on either into the choice the
 * stage screen reads. The switch writes its choice to vsCPU_strong and to the profile; a card
 * writes its variant to vsCPU_rules and to the intent, then changes the screen. Drawing a card or
 * a knob is a free function that takes a centre and a scale, so the stage screen shows the same
 * pictures smaller. Where a sprite is absent, rounded shapes of the same role are drawn instead,
 * and the text goes on top in both cases.
 */
#include "vscpu/rules_choice.h"

#include <algorithm>
#include <cmath>

#include "profile/profile_record.h"
#include "table/controller.h"
#include "table/match_store.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"

namespace {

// Text goes on the card's right two thirds; the left third holds its picture.
constexpr double kTextDX = 106, kTextWidth = 330;
const engine::Colour kSummaryInk = engine::Colour::hex(0x7a5626);
// The knob is a little narrower than a half of the track; its centre sits this far from the
// track's.
constexpr double kKnobWidth = 424, kKnobOffset = 218;
const engine::Colour kStrongInk = engine::Colour::hex(0xfff7e6);

}  // namespace

// The variant names are the table's own (the start banner shows them too).

const char* Dominoes_rulesSummary(rules::Variant rules) {
  switch (rules) {
    case rules::Variant::Draw:
      return "Нет хода - берите из базара";
    case rules::Variant::Block:
      return "Нет хода - пропуск";
    case rules::Variant::Fives:
      return "Очки кратные пяти, до 150";
    default:
      return "";
  }
}

const char* Dominoes_opponentName(bool strong) {
  return strong ? "Сильный соперник" : "Обычный соперник";
}

// ---------------------------------------------------------------- opponent switch

void Dominoes_vsCPU_opponent::onCreate() {
  depth = 100;
  // The global is refreshed from the profile here, so a later stage screen sees the saved opponent
  // even if the switch is never touched.
  vsCPU_strong = Profile_strong();
  strong = vsCPU_strong;
  // The knob starts at rest over the saved half; otherwise it would glide across each time the
  // screen opens.
  knob = strong ? 1 : 0;
}

// The entity's x is the middle of the track, where the halves meet. With x 540 and scale 1 the
// left box runs from 100 to 540 and the right one from 540 to 980.
engine::Rect Dominoes_vsCPU_opponent::half(bool strongHalf) const {
  const double w = kWidth * scaleX / 2, h = kHeight * scaleY;
  return {strongHalf ? x : x - w, y - h / 2, w, h};
}

void Dominoes_vsCPU_opponent::onStep() {
  // The knob glides over in a few frames.
  const double target = strong ? 1 : 0;
  // Each step covers 35% of what is left: from 0 towards 1 the knob passes 0.35, 0.58, 0.73. The
  // approach alone would never quite arrive, so the next line snaps it once under 0.01 remains,
  // here on the eleventh step.
  knob += (target - knob) * 0.35;
  if (std::abs(target - knob) < 0.01) knob = target;
}

void Dominoes_vsCPU_opponent::onStepEnd() {
  engine::Game& g = game();
  // An open popup lies over the switch, so its presses must not reach the halves.
  if (g.input().downs().empty() || Popup_isOn(g)) return;
  for (int s = 0; s < 2; ++s) {
    if (!g.input().pressedGui(half(s == 1))) continue;
    Sound_Adapter_play(g, 0, 100, false);
    const bool picked = s == 1;
    // A press on the half already chosen still clicks but writes nothing to the profile.
    if (picked == strong) return;
    strong = picked;
    vsCPU_strong = picked;
    Profile_setStrong(picked);
    return;
  }
}

void Dominoes_vsCPU_opponent::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double sc = scaleX, w = kWidth * sc, h = kHeight * sc;
  if (g.sprites().has("vsCPU_opponent_track")) {
    c.sprite("vsCPU_opponent_track", 0, x, y, sc, sc);
  } else {
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, h / 2, engine::Colour::hex(0x0d3a28));
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, h / 2, engine::Colour::hex(0xe8b548),
                true, 5 * sc);
  }
  // The name of the half not chosen lies on the track; the chosen one rides on the knob.
  engine::TextStyle st;
  st.font = engine::Font::Normal;
  st.colour = kMenuCream;
  st.alpha = 0.7;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  for (int s = 0; s < 2; ++s) {
    const char* name = Dominoes_opponentName(s == 1);
    // The name is measured at scale 1 and may fill 364 units of the knob. A name 520 wide is drawn
    // at 0.7, while one 300 wide stays at the 0.9 limit.
    st.scale = std::min(0.9 * sc, (kKnobWidth - 60) * sc / g.text().width(name, st.font));
    c.text(name, x + (s == 1 ? kKnobOffset : -kKnobOffset) * sc, y - 2 * sc, st);
  }
  // Maps the knob's 0 to 1 onto -1 to 1, so its centre runs from 218 left of the track's middle to
  // 218 right of it.
  const double kx = x + (knob * 2 - 1) * kKnobOffset * sc;
  // The knob's look and name change as it passes the middle, not at the press.
  Dominoes_drawOpponent(c, g, knob > 0.5, kx, y - 2 * sc, sc);
}

void Dominoes_drawOpponent(engine::Canvas& c, engine::Game& g, bool strong, double x, double y,
                           double scale, double alpha) {
  if (g.sprites().has("vsCPU_opponent")) {
    c.sprite("vsCPU_opponent", strong ? 1 : 0, x, y, scale, scale, 0, engine::colours::white,
             alpha);
  } else {
    const double w = kKnobWidth * scale, h = 82 * scale;
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, h / 2,
                strong ? engine::Colour::hex(0xd8421d) : engine::Colour::hex(0xfffdf6));
  }
  engine::TextStyle st;
  st.font = engine::Font::Normal;
  st.colour = strong ? kStrongInk : kMenuInk;
  st.alpha = alpha;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  const char* name = Dominoes_opponentName(strong);
  st.scale = std::min(0.9 * scale, (kKnobWidth - 60) * scale / g.text().width(name, st.font));
  c.text(name, x, y, st);
}

// ---------------------------------------------------------------- rules cards

void Dominoes_vsCPU_rules::onCreate() {
  sprite = "rules_button";
  depth = 100;
}

engine::Rect Dominoes_vsCPU_rules::box() const {
  return {x - kWidth * scaleX / 2, y - kHeight * scaleY / 2, kWidth * scaleX, kHeight * scaleY};
}

void Dominoes_vsCPU_rules::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  // Both are needed: the global picks the win count, pictures and digits of the stage screen, and
  // the variant in the intent tells that screen it was opened from a card.
  vsCPU_rules = rules_indx;
  intent_create(g).rules_indx = rules_indx;
  g.goTo("vsCPU_select");
}

void Dominoes_vsCPU_rules::onDrawGui(engine::Canvas& c) {
  Dominoes_drawRulesCard(c, game(), rules_indx, x, y, scaleX);
}

void Dominoes_drawRulesCard(engine::Canvas& c, engine::Game& g, rules::Variant rules, double x,
                            double y, double scale) {
  const double w = Dominoes_vsCPU_rules::kWidth * scale, h = Dominoes_vsCPU_rules::kHeight * scale;
  if (g.sprites().has("rules_button")) {
    // The variant's number is the frame of the picture, so the frames must keep the order of the
    // variants.
    c.sprite("rules_button", rules::toInt(rules), x, y, scale, scale);
  } else {
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, 36 * scale,
                engine::Colour::hex(0xfffdf6));
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, 36 * scale,
                engine::Colour::hex(0xe8b548), true, 6 * scale);
  }
  const double tx = x + kTextDX * scale, room = kTextWidth * scale;
  engine::TextStyle name;
  name.font = engine::Font::Large;
  name.colour = kMenuInk;
  name.halign = engine::HAlign::Center;
  name.valign = engine::VAlign::Middle;
  // A long name shrinks to the room beside the picture: at scale 1, one 440 wide is drawn at 0.75.
  name.scale = std::min(scale, room / g.text().width(Dominoes_rulesName(rules), name.font));
  c.text(Dominoes_rulesName(rules), tx, y - 42 * scale, name);
  engine::TextStyle line;
  line.font = engine::Font::Normal;
  line.colour = kSummaryInk;
  line.halign = engine::HAlign::Center;
  line.valign = engine::VAlign::Middle;
  line.scale = 0.78 * scale;
  // A summary that needs two lines breaks near its middle rather than leaving one word alone.
  const double sw = g.text().width(Dominoes_rulesSummary(rules), line.font, line.scale);
  // The width was measured at the line's own scale, so it compares directly with the room. At
  // scale 1 a summary 400 wide wraps at 248, and one 600 wide is held to the full 330.
  line.wrapWidth = sw > room ? std::min(room, sw * 0.62) : room;
  line.lineHeight = engine::Text::size(line.font) * line.scale * 1.1;
  c.text(Dominoes_rulesSummary(rules), tx, y + 48 * scale, line);
}
