#pragma once
// The versus-computer screens: "vsCPU_chooseRules", "vsCPU_select" and the play
// screen "vsCPU_game".
#include "engine/screens.h"

namespace vscpu {

void registerScreens(engine::ScreenRegistry& registry);

}  // namespace vscpu
