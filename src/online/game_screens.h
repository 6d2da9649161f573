#pragma once
// The online table screen "Online_game": the room's match, played against the
// other players of the room.
#include "engine/screens.h"

namespace online {

void registerGameScreens(engine::ScreenRegistry& registry);

}  // namespace online
