/*
 * Fills one registry by calling each folder's own registration in a fixed order, the engine's
 * first and the app's last.
 */
#include "app/screen_list.h"

#include "app/screens.h"
#include "engine/game.h"
#include "engine/screens_demo.h"
#include "online/screens.h"
#include "ui/screens.h"
#include "vscpu/screens.h"

namespace app {

void registerAllScreens(engine::ScreenRegistry& registry) {
  engine::registerScreens(registry);
  ui::registerScreens(registry);
  vscpu::registerScreens(registry);
  online::registerScreens(registry);
  app::registerScreens(registry);
}

}  // namespace app
