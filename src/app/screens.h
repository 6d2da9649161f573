#pragma once
// The app shell's screens: "start" (services up, sign-in asked, then the menu)
// and the main menu "MainMenu".
#include "engine/screens.h"

namespace app {

void registerScreens(engine::ScreenRegistry& registry);

}  // namespace app
