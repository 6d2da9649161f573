#pragma once
// The online screens: the lobby "Online" and the matchmaking room
// "Online_matchmaking" (the online table registers "Online_game" beside them).
#include "engine/screens.h"

namespace online {

void registerScreens(engine::ScreenRegistry& registry);

}  // namespace online
