#pragma once
// The app shell's screens: "start" (services up, sign-in asked), the first run
// "FirstTimeOpen_loading" and "FirstTimeOpen", the main menu "MainMenu" and
// "blocked".
#include "engine/screens.h"

namespace app {

void registerScreens(engine::ScreenRegistry& registry);

}  // namespace app
