/*
 * Builds the 24-stage ladder of one rules variant and turns a press on an open stage into a dealt
 * match. The controller reads the progress once, at creation, marks the stages it creates as open,
 * won or current and hands them a reference to itself; through it they later reach the rules
 * variant and the digit font. A press deals a match document, stores it as JSON in the intent and
 * then switches to the play screen, so the intent has to be filled before the switch.
 */
#include "vscpu/stages.h"

#include <cstdlib>

#include "engine/io/files.h"
#include "log/log.h"
#include "rules/game_doc.h"
#include "table/controller.h"
#include "table/hooks.h"
#include "table/match_store.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"
#include "vscpu/popups.h"
#include "vscpu/rules_choice.h"

namespace {

constexpr const char* kReviewFile = "file_review.txt";
// The badge's centre lies 200 above the plaque's; a 300-high card at 0.4 is 120 high, so it spans
// 260 to 140 above. buildSelect repeats the 200 and the 60 as literals when it frames the view, so
// both places change together.
constexpr double kBadgeScale = 0.4, kBadgeAbove = 200;
constexpr double kOpponentScale = 0.56, kOpponentAbove = 102;
// The stage picture's size before it is scaled.
constexpr double kStageW = 260, kStageH = 220;

// Any value other than Block or Fives gives "draw", so the sprite names built from it have a
// variant word for every input.
const char* variantWord(rules::Variant rules) {
  return rules == rules::Variant::Block   ? "block"
         : rules == rules::Variant::Fives ? "fives"
                                          : "draw";
}

}  // namespace

std::string Dominoes_stagePicture(rules::Variant rules) {
  return std::string("vsCPU_level_") + variantWord(rules);
}

std::string Dominoes_stageDigits(rules::Variant rules) {
  return std::string("vsCPU_digits_") + variantWord(rules);
}

bool Dominoes_openStages() {
  const char* v = std::getenv("DOMINOES_OPEN_STAGES");
  return v && std::string(v) == "1";
}

void Review() {
  if (engine::fileExists(kReviewFile)) return;
  // No store review prompt on the desktop; the request is made once all the same.
  logging::info("Review", "asking for a review");
  engine::writeFile(kReviewFile, "used");
}

// ---------------------------------------------------------------- controller

void Dominoes_vsCPU_stage_controller::onCreate() {
  engine::Game& g = game();
  depth = 50;
  intent* carrier = g.first<intent>();
  const bool fromRules = carrier && carrier->rules_indx;
  // A variant carried by the intent wins over vsCPU_rules here; it decides the badge and the match
  // that is dealt.
  rules_indx = fromRules ? *carrier->rules_indx : vsCPU_rules;
  success = vsCPU_successOf(vsCPU_rules, vsCPU_strong);
  digits.sprite = Dominoes_stageDigits(vsCPU_rules);
  digits.chars = "0123456789";
  digits.spacing = 1;

  const bool allOpen = Dominoes_openStages();
  const std::string picture = Dominoes_stagePicture(vsCPU_rules);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) {
      // With the controller at (540, 560), bottom() is 625: stage 1 sits at (310, 705) and stage
      // 24 at (775, 1305).
      Dominoes_vsCPU_stage& s =
          g.createAt<Dominoes_vsCPU_stage>(x + 155 * c - 230, bottom() + 120 * r + 80);
      s.level = 4 * r + c + 1;
      s.sprite = picture;
      // With success 5, stages 1 to 6 are open, 1 to 5 carry a star and 6 is current; with 24 none
      // is current. Opening the whole ladder changes this frame but not current or won.
      s.frame = (allOpen || s.level - 1 <= success || s.level == 1) ? 1 : 0;
      s.current = s.level == success + 1;
      s.won = s.level <= success;
      s.controller = this;
    }
  // Popups do not outlive a screen, so the offer made by a rules card is asked here;
  // never without a server that answers.
  if (fromRules && Dominoes_onlineOfferAvailable && Dominoes_onlineOfferAvailable(g))
    g.create<Dominoes_Online_Matchmaking_waiting_popup>();
}

void Dominoes_vsCPU_stage_controller::onDestroy() {
  digits = engine::DigitFont{};
}

void Dominoes_vsCPU_stage_controller::onDraw(engine::Canvas& c) {
  engine::Game& g = game();
  const double l = x - kPlaqueWidth / 2, t = y - kPlaqueHeight / 2;
  if (g.sprites().has("vsCPU_plaque")) {
    c.sprite("vsCPU_plaque", 0, x, y);
  } else {
    c.roundRect(l + 4, t + 8, l + kPlaqueWidth + 4, t + kPlaqueHeight + 8, 40,
                engine::Colour::rgb(0, 0, 0, 70));
    c.roundRect(l, t, l + kPlaqueWidth, t + kPlaqueHeight, 40, engine::Colour::hex(0xfffbef));
    c.roundRect(l, t, l + kPlaqueWidth, t + kPlaqueHeight, 40, engine::Colour::hex(0xe8b548), true,
                6);
  }
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kMenuInk;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.scale = 0.8;
  c.text("Выберите уровень", x, y - 22, st);
  st.font = engine::Font::Normal;
  st.scale = 0.7;
  st.colour = engine::Colour::hex(0x7a5626);
  c.text("Пройдено: " + std::to_string(success) + " из " + std::to_string(kStageCount), x, y + 34,
         st);
  Dominoes_drawRulesCard(c, g, rules_indx, x, y - kBadgeAbove, kBadgeScale);
  // Which opponent this ladder is against, between the badge and the plaque.
  Dominoes_drawOpponent(c, g, vsCPU_strong, x, y - kOpponentAbove, kOpponentScale);
}

// ---------------------------------------------------------------- stage

void Dominoes_vsCPU_stage::onCreate() {
  depth = 40;
  scaleX = scaleY = kScale;
}

// Built from kScale, not scaleX, so the press area stays 130 by 110 while the current stage
// pulses; at steps of 155 and 120 neighbouring boxes do not overlap.
engine::Rect Dominoes_vsCPU_stage::box() const {
  const double w = kStageW * kScale, h = kStageH * kScale;
  return {x - w / 2, y - h / 2, w, h};
}

void Dominoes_vsCPU_stage::onStep() {
  if (current)
    scaleX = scaleY = Tweetline_nullnulljumpjump(tween, 0.3, "", kScale, 0.6);
  else
    scaleX = scaleY = kScale;
}

void Dominoes_vsCPU_stage::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || !open() || Popup_isOn(g) || !g.input().pressedWorld(box()))
    return;
  Sound_Adapter_play(g, 0, 100, false);
  if (level == 3) Review();
  ::level = level;
  const Dominoes_vsCPU_stage_controller* ctl = controller.get();
  const rules::Variant rules = ctl ? ctl->rules_indx : vsCPU_rules;
  // The two level flags rise with the ladder: both false up to stage 4, the first true from 5,
  // both true from 9.
  auto doc = rules::Dominoes_vsCPU_init(rules, Dominoes_localUid(), true, level > 4, level > 8,
                                        rules::gameRng());
  // A refused deal returns before the intent is touched, so the player stays on the ladder and can
  // press again.
  if (!doc) {
    logging::error("Dominoes_vsCPU_stage",
                   std::string("the match could not be dealt: ") + doc.error());
    return;
  }
  intent_create(g).json = rules::toJson(*doc).dump();
  Analitycs_level_start(level);
  g.goTo("vsCPU_game");
}

void Dominoes_vsCPU_stage::onDraw(engine::Canvas& c) {
  engine::Game& g = game();
  // The next stage to play has a soft light behind it.
  if (current) c.sprite("popup_glow", 0, x, y, scaleX * 1.1, scaleX * 1.1);
  if (g.sprites().has(sprite)) {
    drawSelf(c);
  } else {
    const double w = kStageW * scaleX, h = kStageH * scaleY;
    c.roundRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2, 18,
                open() ? engine::Colour::hex(0xe8892c) : engine::Colour::hex(0xa2a6ab));
  }
  // The star's offset and size are fixed: a won stage is not the current one, so it rests at
  // kScale.
  if (won) c.sprite("vsCPU_star", 0, x + 48, y - 44, 0.45, 0.45);
  const Dominoes_vsCPU_stage_controller* ctl = controller.get();
  if (!ctl) return;
  // The number of the next stage beats with its button.
  const double scale = current ? scaleX : kScale;
  // The number's lift grows with its scale, 6 units at 0.5 and 7.2 at 0.6, so it keeps its place
  // on the pulsing picture.
  c.digits(ctl->digits, std::to_string(level), x, y - 6 * scale / kScale, engine::HAlign::Center,
           engine::VAlign::Middle, scale, engine::colours::white, open() ? 1.0 : 0.75);
}
