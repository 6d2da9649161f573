/*
 * Maps screen names to the functions that fill those screens. Each builder first creates the view
 * scaler and the backdrop, then places its parts, mostly at content coordinates shifted by
 * Menu_origin, where 540 is the middle. The builders decide nothing themselves: entities such as
 * Game_init, init_wait and init_OK move the game on from one screen to the next.
 */
#include "app/screens.h"

#include "app/blocked.h"
#include "app/deep_link.h"
#include "app/first_run.h"
#include "app/main_menu.h"
#include "app/start.h"
#include "engine/game.h"
#include "leaderboard/leaderboard_screen.h"
#include "profile/profile_section.h"
#include "table/effects.h"
#include "ui/buttons.h"
#include "ui/view_scaler.h"
#include "vscpu/backdrop.h"

namespace app {
namespace {

// Where the menu's parts stand in the 1080 x 1920 content.
constexpr double kLetteringY = 230, kProfileY = 690;
// The wide buttons stand 210 apart and are 190 high, which leaves gaps of 20.
constexpr double kVsCpuY = 1110, kOnlineY = 1320, kBoardY = 1530;
// The last wide button ends at 1530 + 95 = 1625 and the round ones start at 1725 - 75 = 1650.
// Their centres are at 280, 540 and 800.
constexpr double kRoundY = 1725, kRoundDX = 260;

// y is a content coordinate; the origin is added here, so callers must not add it themselves.
void lettering(engine::Game& g, double y, double scale) {
  const engine::Point o = Menu_origin(g);
  auto& l = g.createAt<Dominoes_Lettering>(o.x + 540, o.y + y);
  l.scaleX = l.scaleY = scale;
}

void buildStart(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  lettering(g, 330, 1);
  // Leaves this screen again by its own alarm, one frame after it is created.
  g.create<Game_init>();
}

void buildFirstTimeOpenLoading(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  lettering(g, 330, 1);
  g.create<init_wait>();
}

void buildFirstTimeOpen(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  lettering(g, 250, 0.8);
  ProfileSection_create(g, o.x + 540, o.y + 860, true);
  auto& hint = g.createAt<Menu_title>(o.x + 540, o.y + 1330);
  hint.text = "Нажмите на имя, чтобы его изменить";
  hint.textScale = 0.6;
  // The player has to press this button; init_autoInit in its place would start the check unasked.
  g.createAt<init_OK>(o.x + 540, o.y + 1560);
}

void buildMainMenu(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  lettering(g, kLetteringY, 0.8);
  // The two corner buttons are placed from the screen's edges and not from the content origin, so
  // they stay in the corners when the screen is wider than the content.
  g.createAt<sound_gui>(g.guiWidth() - 110, 110);
  // The plain leaderboard screen's entry, across from the sound switch.
  g.createAt<Button_Leadeboard_goto>(110, 110);
  ProfileSection_create(g, o.x + 540, o.y + kProfileY, true);
  g.createAt<Menu_vsCPU>(o.x + 540, o.y + kVsCpuY);
  g.createAt<Menu_online>(o.x + 540, o.y + kOnlineY);
  g.createAt<Menu_leaderboard>(o.x + 540, o.y + kBoardY);
  g.createAt<Menu_credits>(o.x + 540 - kRoundDX, o.y + kRoundY);
  g.createAt<Menu_facebook>(o.x + 540, o.y + kRoundY);
  g.createAt<Menu_share>(o.x + 540 + kRoundDX, o.y + kRoundY);
  g.create<Android_minimize>();
  // Created on every visit to the menu, but the file is deleted once read, so one link does not
  // bring its button back on later visits.
  g.create<Facebook_deepLink>();
}

void buildLeaderboard(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  lettering(g, 330, 1);
  Leaderboard_buildScreen(g, o.x + 540, o.y + 900);
}

void buildBlocked(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  lettering(g, 330, 1);
  g.create<Blocked_message>();
}

}  // namespace

// These names are the texts that goTo() receives, for example "FirstTimeOpen" from init_wait. The
// compiler does not check them, so a renamed screen must be changed at its callers too.
void registerScreens(engine::ScreenRegistry& registry) {
  registry.add("start", buildStart);
  registry.add("FirstTimeOpen_loading", buildFirstTimeOpenLoading);
  registry.add("FirstTimeOpen", buildFirstTimeOpen);
  registry.add("MainMenu", buildMainMenu);
  registry.add("blocked", buildBlocked);
  registry.add("Leaderboard", buildLeaderboard);
}

}  // namespace app
