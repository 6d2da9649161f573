#include "vscpu/screens.h"

#include "engine/game.h"
#include "table/controller.h"
#include "table/effects.h"
#include "ui/buttons.h"
#include "ui/view_scaler.h"
#include "vscpu/backdrop.h"
#include "vscpu/rules_choice.h"
#include "vscpu/stages.h"

namespace vscpu {
namespace {

// The back button sits in the screen's top left corner.
constexpr double kBackX = 110, kBackY = 110;

void buildChooseRules(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  Menu_title& t = g.createAt<Menu_title>(o.x + 540, o.y + 270);
  t.text = "Выберите правила";
  g.createAt<Dominoes_vsCPU_opponent>(o.x + 540, o.y + 440);
  for (rules::Variant v : rules::kAllVariants) {
    Dominoes_vsCPU_rules& b =
        g.createAt<Dominoes_vsCPU_rules>(o.x + 540, o.y + 720 + 420 * rules::toInt(v));
    b.rules_indx = v;
    b.scaleX = b.scaleY = 1.2;
  }
  g.createAt<RoomBack_gui>(kBackX, kBackY).target = "MainMenu";
}

void buildSelect(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>().world = true;
  // The ladder is small beside the screen: the view closes in on it (the stages
  // and their plaque are in the world; the back button stays in screen space).
  Dominoes_vsCPU_stage_controller& ctl = g.createAt<Dominoes_vsCPU_stage_controller>(540, 560);
  const double top = ctl.y - 200 - 60 - 70;                     // the badge's top and a margin
  const double bottom = ctl.bottom() + 120 * 5 + 80 + 66 + 70;  // the last row at its pulse
  ViewScaler_customSafeZone(g, 540, (top + bottom) / 2, 780, bottom - top);
  g.createAt<RoomBack_gui>(kBackX, kBackY).target = "vsCPU_chooseRules";
}

void buildGame(engine::Game& g) {
  g.create<background>();
  g.create<ViewScaler_controller>();
  g.create<Dominoes_controller>();
}

}  // namespace

void registerScreens(engine::ScreenRegistry& registry) {
  registry.add("vsCPU_chooseRules", buildChooseRules);
  registry.add("vsCPU_select", buildSelect);
  registry.add("vsCPU_game", buildGame);
}

}  // namespace vscpu
