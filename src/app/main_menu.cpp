/*
 * Draws the main menu's buttons and turns touches into actions. The wide and the round base class
 * each test for a touch at the end of a step and call the virtual pressed(), which the concrete
 * buttons fill in. Server entries put a wait between pressed() and reached(): alarm 0 checks for
 * sign-in until it succeeds, time runs out or the indicator is gone. The back key is a separate
 * invisible entity that counts presses.
 */
#include "app/main_menu.h"

#include <algorithm>

#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif

#include "app/button_parent.h"
#include "backend/firebase.h"
#include "config/settings.h"
#include "leaderboard/online_points.h"
#include "log/log.h"
#include "table/hooks.h"
#include "table/match_store.h"
#include "ui/sound_adapter.h"
#include "ui/toast.h"
#include "vscpu/backdrop.h"
#include "vscpu/popups.h"

namespace {

// The label fills the button right of its icon.
constexpr double kIconDX = -262, kLabelDX = 62, kLabelWidth = 500;
constexpr int kCheckFrames = 10;

bool signedIn() {
  return Firebase_Auth_getUserInfo() != "{}";
}

}  // namespace

// ---------------------------------------------------------------- wide buttons

void Menu_button::onCreate() {
  // Derived buttons call this first and then set their own label and icon.
  sprite = "Menu_button";
  depth = 100;
}

engine::Rect Menu_button::box() const {
  // x and y are the button's centre: at x = 540 the box runs from 160 to 920.
  return {x - kWidth / 2, y - kHeight / 2, kWidth, kHeight};
}

void Menu_button::onStepEnd() {
  engine::Game& g = game();
  // The tests run left to right, so popups are looked for only in a frame with a new touch. The
  // box is in screen space, hence pressedGui.
  if (!enabled || g.input().downs().empty() || App_popupShown(g) || !g.input().pressedGui(box()))
    return;
  Sound_Adapter_play(g, 0, 100, false);
  pressed();
}

void Menu_button::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double a = enabled ? 1.0 : 0.5;
  if (g.sprites().has(sprite)) {
    c.sprite(sprite, 0, x, y, 1, 1, 0, engine::colours::white, a);
  } else {
    // Without the picture a pill of the same size is drawn, so the touch area still matches what
    // is seen. At half opacity its alpha is 127.
    const engine::Rect b = box();
    engine::Colour fill = engine::Colour::hex(0xe8b548);
    fill.a = static_cast<std::uint8_t>(255 * a);
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, kHeight / 2, fill);
  }
  c.sprite("Menu_icon", icon, x + kIconDX, y - 4, 1, 1, 0, engine::colours::white, a);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kMenuInk;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.alpha = a;
  // Long labels shrink to fit and short ones are never enlarged: a width of 625 gives 500 / 625 =
  // 0.8, a width of 400 stays at 1.
  st.scale = std::min(1.0, kLabelWidth / g.text().width(label, st.font));
  c.text(label, x + kLabelDX, y - 6, st);
}

void Menu_vsCPU::onCreate() {
  Menu_button::onCreate();
  label = "Против компьютера";
  icon = 0;
}

void Menu_vsCPU::pressed() {
  engine::Game& g = game();
  if (Dominoes_stage_exists())
    g.create<Popup_lastMatch>();
  else
    g.goTo("vsCPU_chooseRules");
}

// ---------------------------------------------------------------- server entries

void Menu_serverButton::pressed() {
  engine::Game& g = game();
  if (signedIn()) {
    reached();
    return;
  }
  // Starting from zero gives every new press the full waiting time. The indicator blocks the
  // menu's buttons meanwhile, so a second press cannot disturb a running wait.
  checks = 0;
  wait_ = engine::Ref<Popup_wait>(&g.create<Popup_wait>());
  alarm[0] = kCheckFrames;
}

void Menu_serverButton::onAlarm(int i) {
  // If the indicator has gone by other means, the wait ends quietly, because the alarm is not set
  // again.
  if (i != 0 || !wait_.get()) return;
  engine::Game& g = game();
  ++checks;
  if (signedIn()) {
    // The indicator goes before reached() runs, so it does not stay over whatever that opens.
    wait_.get()->destroy();
    // The 45th check without a sign-in ends the wait, as 45 * 10 reaches kMenuWaitFrames.
    reached();
  } else if (checks * kCheckFrames >= kMenuWaitFrames) {
    wait_.get()->destroy();
    // The cast only picks the log tag; any kind other than Menu_online is logged as
    // Menu_leaderboard.
    logging::error(dynamic_cast<Menu_online*>(this) ? "Menu_online" : "Menu_leaderboard",
                   "the server cannot be reached");
    g.create<Popup_message>(kUnreachableTitle, kUnreachableText);
  } else {
    alarm[0] = kCheckFrames;
  }
}

void Menu_online::onCreate() {
  Menu_button::onCreate();
  label = "Онлайн";
  icon = 1;
}

void Menu_online::pressed() {
  engine::Game& g = game();
  // The hook is optional and may be unset. It runs before the sign-in check, so also when the
  // server turns out to be out of reach.
  if (Dominoes_interstitialHook) Dominoes_interstitialHook(g);
  Menu_serverButton::pressed();
}

void Menu_online::reached() {
  game().goTo("Online");
}

void Menu_leaderboard::onCreate() {
  Menu_button::onCreate();
  label = "Рейтинг";
  icon = 2;
}

void Menu_leaderboard::reached() {
  // The popup opens with the answer.
  Leaderboard_getTopScore(game(), "WEEK", "");
}

// ---------------------------------------------------------------- round buttons

void Menu_roundButton::onCreate() {
  depth = 100;
  scaleX = scaleY = kScale;
}

engine::Rect Menu_roundButton::box() const {
  const engine::Rect b = bounds();
  // Without a picture the bounds may be empty, which would leave nothing to touch. A square of 200
  // * 0.75 = 150 around the centre then stands in, and the fallback circle takes its radius of 75
  // from it.
  if (b.w > 0 && b.h > 0) return b;
  const double s = 200 * kScale;
  return {x - s / 2, y - s / 2, s, s};
}

void Menu_roundButton::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || App_popupShown(g) || !g.input().pressedGui(box())) return;
  pressed();
}

void Menu_roundButton::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  if (g.sprites().has(sprite)) {
    drawSelf(c);
  } else {
    const engine::Rect b = box();
    c.circle(x, y, b.w / 2, engine::Colour::hex(0xe8b548));
  }
  if (caption.empty()) return;
  engine::TextStyle st;
  st.font = engine::Font::Normal;
  st.colour = kMenuCream;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Top;
  st.scale = 0.8;
  // The caption starts 75 + 10 = 85 below the centre. It uses the constant kScale and not scaleY,
  // so it stays still while Menu_facebook pulses.
  c.text(caption, x, y + 200 * kScale / 2 + 10, st);
}

std::string Menu_creditsText() {
  return "Менеджер проекта/Программист:\n" + config::setting("CREDIT_MANAGER") +
         "\nВизуальный эффект:\n" + config::setting("CREDIT_VISUAL");
}

void Menu_credits::onCreate() {
  Menu_roundButton::onCreate();
  sprite = "Menu_credits";
  caption = "Создатели";
}

void Menu_credits::pressed() {
  engine::Game& g = game();
  Sound_Adapter_play(g, 0, 100, false);
  g.create<Popup_message>(kCreditsTitle, Menu_creditsText());
}

void Menu_facebook::onCreate() {
  Menu_roundButton::onCreate();
  sprite = "Menu_facebook";
  caption = "Мы в сети";
}

void Menu_facebook::onStep() {
  // Replaces the scale set in onCreate at each step; tween keeps the phase between steps.
  scaleX = scaleY = Tweetline_nullnulljumpjump(tween, 0.3, "", 0.75, 0.8);
}

void Menu_facebook::pressed() {
  engine::Game& g = game();
  const std::string url = config::setting("FACEBOOK_PAGE_URL");
  if (!g.openUrl(url)) logging::warning("Menu_facebook", "the page address is not a web address");
  Sound_Adapter_play(g, 0, 100, false);
}

void Menu_share::onCreate() {
  Menu_roundButton::onCreate();
  sprite = "Menu_share";
  caption = "Поделиться";
}

void Menu_share::pressed() {
  engine::Game& g = game();
  const std::string url = config::setting("STORE_PAGE_URL");
#if defined(__ANDROID__)
  logging::info("ShareAndroid_Text", "\"Мирдоль \" with the store page address");
#elif defined(__APPLE__) && defined(TARGET_OS_IOS) && TARGET_OS_IOS
  logging::info("ShareIOS_Text", "\"Мирдоль: Search this app on app store\"");
#else
  // No share sheet on desktop: the address goes to the clipboard instead.
  if (g.input().setClipboard(url))
    Toast_show(g, kShareCopiedToast);
  else
    logging::error("Menu_share", "the clipboard refused the address");
#endif
  Sound_Adapter_play(g, 0, 100, false);
}

// ---------------------------------------------------------------- back key

void Android_minimize::onCreate() {
  visible = false;
}

void Android_minimize::onStep() {
  engine::Game& g = game();
  if (!g.input().backPressed()) return;
  // From 2, the first press leaves 1 and shows the toast; the second reaches 0, minimizes the
  // window and sets 2 again, so after coming back two presses are needed once more.
  if (--count <= 0) {
    count = 2;
    g.minimizeWindow();
  } else {
    Toast_show(g, kMinimizeToast);
  }
}
