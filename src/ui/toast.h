#pragma once
// A short message near the bottom of the screen that fades by itself.
#include <string>

#include "engine/game.h"

// Shows TEXT for about two seconds in screen space (a newer toast replaces an older one).
void Toast_show(engine::Game& g, const std::string& text);
