#pragma once
// The engine's own test screen ("EngineDemo"): pictures, tints, rotation, both fonts,
// a digit font, primitives and a clipped surface, for looking at what the engine draws.
#include "engine/screens.h"

namespace engine {

void registerScreens(ScreenRegistry& registry);
// Builds the demo screen into the game (also usable as a stand-in start screen).
void buildDemoScreen(Game& game);

}  // namespace engine
