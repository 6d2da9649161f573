#include "online/game_screens.h"

#include "engine/game.h"
#include "online/game_controller.h"
#include "online/room_intent.h"
#include "table/effects.h"
#include "ui/view_scaler.h"

namespace online {
namespace {

void buildGame(engine::Game& g) {
  g.create<background>();
  g.create<ViewScaler_controller>();
  // The table itself is built once the room's record has been read.
  RealTime_OnlineRoom_game& c = g.create<RealTime_OnlineRoom_game>();
  (void)c;
}

}  // namespace

void registerGameScreens(engine::ScreenRegistry& registry) {
  registry.add("Online_game", buildGame);
}

}  // namespace online
