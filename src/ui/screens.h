#pragma once
// The screen kit's own screens: "KitDemo", a look at every part of the kit.
#include "engine/screens.h"

namespace ui {

void registerScreens(engine::ScreenRegistry& registry);

}  // namespace ui
