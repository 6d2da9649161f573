#include "app/screens.h"

#include "app/main_menu.h"
#include "app/start.h"
#include "engine/game.h"
#include "table/effects.h"
#include "ui/buttons.h"
#include "ui/view_scaler.h"
#include "vscpu/backdrop.h"

namespace app {
namespace {

void buildStart(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  g.create<Game_init>();
}

void buildMainMenu(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  g.createAt<Dominoes_Lettering>(o.x + 540, o.y + 330);
  g.createAt<Dominoes_smallAnimation>(o.x + 540, o.y + 640).scaleX = 0.9;
  if (auto* tile = g.first<Dominoes_smallAnimation>()) tile->scaleY = 0.9;
  g.createAt<sound_gui>(g.guiWidth() - 110, 110);
  g.createAt<Menu_vsCPU>(o.x + 540, o.y + 960);
  // Online play and the leaderboard come later; their places are kept.
  Menu_button& online = g.createAt<Menu_button>(o.x + 540, o.y + 1190);
  online.label = "Онлайн";
  online.icon = 1;
  online.enabled = false;
  Menu_button& board = g.createAt<Menu_button>(o.x + 540, o.y + 1420);
  board.label = "Рейтинг";
  board.icon = 2;
  board.enabled = false;
}

}  // namespace

void registerScreens(engine::ScreenRegistry& registry) {
  registry.add("start", buildStart);
  registry.add("MainMenu", buildMainMenu);
}

}  // namespace app
