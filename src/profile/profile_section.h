#pragma once
// The profile section: the player's picture and name with the buttons for the
// settings, help, sharing, the social page, the contact address and statistics.
#include "engine/game.h"

// Creates the section centred at (x, y) in screen space: the picture, the name
// below it and, with buttons, a row of buttons below the name.
void ProfileSection_create(engine::Game& g, double x, double y, bool withButtons = true);
