/*
 * Builds the lobby and the matchmaking room out of entities, and connects the versus-computer
 * offer to the online code. The registry stores the builders by screen name, so those names must
 * match the ones used when changing screens. The two hooks let the offer ask for a server and
 * start a background room without the caller knowing the online classes.
 */
#include "online/screens.h"

#include "backend/service.h"
#include "engine/game.h"
#include "online/game_screens.h"
#include "online/lobby.h"
#include "online/room_screen.h"
#include "online/room_watcher.h"
#include "table/hooks.h"
#include "ui/buttons.h"
#include "ui/view_scaler.h"
#include "vscpu/backdrop.h"

namespace online {
namespace {

// Used as they are, without the menu origin that buildLobby adds to its other positions.
constexpr double kBackX = 110, kBackY = 110;

void buildLobby(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  const engine::Point o = Menu_origin(g);
  Menu_title& t = g.createAt<Menu_title>(o.x + 540, o.y + 130);
  t.text = "Онлайн игра";
  g.createAt<RoomBack_gui>(kBackX, kBackY).target = "MainMenu";
  g.createAt<Dominoes_Online_create>(o.x + 540, o.y + 330);
  g.createAt<Dominoes_Online_search>(o.x + 150, o.y + 535);
  g.createAt<Dominoes_Online_refresh>(o.x + 930, o.y + 535);
  auto& head = g.createAt<Menu_title>(o.x + 540, o.y + 535);
  head.text = "Открытые игры";
  head.textScale = 0.7;
  g.createAt<Dominoes_Online_search_controller>(o.x + 540, o.y + 650);
}

void buildRoom(engine::Game& g) {
  g.create<ViewScaler_controller>();
  g.create<Menu_backdrop>();
  g.createAt<Dominoes_Online_Matchmaking_Exit>(kBackX, kBackY);
  g.create<Dominoes_Online_Matchmaking_controller>();
}

}  // namespace

void registerScreens(engine::ScreenRegistry& registry) {
  registry.add("Online", buildLobby);
  registry.add("Online_matchmaking", buildRoom);
  registerGameScreens(registry);
  // Being found needs a room on a server, so the offer waits for one that answers.
  Dominoes_onlineOfferAvailable = [](engine::Game&) {
    // Asked anew at each call, so the offer follows the server's current state.
    return backend::Service::instance().answering();
  };
  // Saying yes to being found while playing the computer makes the background room.
  Dominoes_onlineOfferHook = [](engine::Game& g) {
    // A pending request counts as much as a running watcher: a second yes during creation would
    // otherwise make a second room.
    if (!g.first<Dominoes_Online_Matchmaking_waiting>() &&
        !g.first<Dominoes_Online_Matchmaking_waiting_request>())
      g.create<Dominoes_Online_Matchmaking_waiting_request>();
  };
}

}  // namespace online
