#include "app/screen_list.h"

#include "engine/game.h"
#include "engine/screens_demo.h"

// A folder that has screens offers <folder>::registerScreens in <folder>/screens.h.
#if __has_include("ui/screens.h")
#include "ui/screens.h"
#define DOMINOES_HAVE_UI_SCREENS 1
#endif
#if __has_include("vscpu/screens.h")
#include "vscpu/screens.h"
#define DOMINOES_HAVE_VSCPU_SCREENS 1
#endif
#if __has_include("app/screens.h")
#include "app/screens.h"
#define DOMINOES_HAVE_APP_SCREENS 1
#endif

namespace app {

void registerAllScreens(engine::ScreenRegistry& registry) {
  engine::registerScreens(registry);
#ifdef DOMINOES_HAVE_UI_SCREENS
  ui::registerScreens(registry);
#endif
#ifdef DOMINOES_HAVE_VSCPU_SCREENS
  vscpu::registerScreens(registry);
#endif
#ifdef DOMINOES_HAVE_APP_SCREENS
  app::registerScreens(registry);
#endif
  // Until the game has its own start screen, open on the screen kit's demonstration.
  if (!registry.has("start")) {
    const auto* kit = registry.find("KitDemo");
    registry.add("start", kit ? *kit : engine::ScreenRegistry::Builder(engine::buildDemoScreen));
  }
}

}  // namespace app
