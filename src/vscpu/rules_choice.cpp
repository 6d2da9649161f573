#include "vscpu/rules_choice.h"

#include <algorithm>

#include "table/controller.h"
#include "table/match_store.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"

namespace {

// Text goes on the card's right two thirds; the left third holds its picture.
constexpr double kTextDX = 106, kTextWidth = 330;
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
  Dominoes_drawRulesCard(c, game(), rules_indx, x, y, scaleX);
}

void Dominoes_drawRulesCard(engine::Canvas& c, engine::Game& g, int rules, double x, double y,
                            double scale) {
  const double w = Dominoes_vsCPU_rules::kWidth * scale, h = Dominoes_vsCPU_rules::kHeight * scale;
  if (g.sprites().has("rules_button")) {
    c.sprite("rules_button", rules, x, y, scale, scale);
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
  line.wrapWidth = sw > room ? std::min(room, sw * 0.62) : room;
  line.lineHeight = engine::Text::size(line.font) * line.scale * 1.1;
  c.text(Dominoes_rulesSummary(rules), tx, y + 48 * scale, line);
}
