#pragma once
// Every screen of the game, gathered from the folders that have screens.
#include "engine/screens.h"

namespace app {

// Registers every folder's screens; adds "start" as the engine's demo screen when no
// folder offers a start screen yet.
void registerAllScreens(engine::ScreenRegistry& registry);

}  // namespace app
