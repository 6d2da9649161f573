#include "vscpu/rules_choice.h"

#include <algorithm>

#include "table/controller.h"
#include "table/match_store.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"

namespace {

// Text goes on the card's right two thirds; the left third holds its picture.
constexpr double kTextDX = 110, kTextWidth = 370;
const engine::Colour kSummaryInk = engine::Colour::hex(0x7a5626);

}  // namespace

// The variant names are the table's own (the start banner shows them too).

const char* Dominoes_rulesSummary(int rules) {
  switch (rules) {
    case 0:
      return "Нет хода - берите из базара";
    case 1:
      return "Нет хода - пропуск";
    case 2:
      return "Очки кратные пяти, до 150";
    default:
      return "";
  }
}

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
  vsCPU_rules = rules_indx;
  intent_create(g).rules_indx = rules_indx;
  g.goTo("vsCPU_select");
}

void Dominoes_vsCPU_rules::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  if (g.sprites().has(sprite)) {
    c.sprite(sprite, rules_indx, x, y, scaleX, scaleY);
  } else {
    const engine::Rect b = box();
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, 36, engine::Colour::hex(0xfffdf6));
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, 36, engine::Colour::hex(0xe8b548), true, 6);
  }
  const double tx = x + kTextDX * scaleX, room = kTextWidth * scaleX;
  engine::TextStyle name;
  name.font = engine::Font::Large;
  name.colour = kMenuInk;
  name.halign = engine::HAlign::Center;
  name.valign = engine::VAlign::Middle;
  name.scale =
      scaleX * std::min(1.0, room / g.text().width(Dominoes_rulesName(rules_indx), name.font));
  c.text(Dominoes_rulesName(rules_indx), tx, y - 42 * scaleY, name);
  engine::TextStyle line;
  line.font = engine::Font::Normal;
  line.colour = kSummaryInk;
  line.halign = engine::HAlign::Center;
  line.valign = engine::VAlign::Middle;
  line.scale = 0.78 * scaleX;
  line.wrapWidth = room;
  line.lineHeight = engine::Text::size(line.font) * line.scale * 1.1;
  c.text(Dominoes_rulesSummary(rules_indx), tx, y + 48 * scaleY, line);
}
