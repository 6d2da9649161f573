/*
 * Runs the age question as two popups that can follow each other in a loop: the first changes the
 * age, the second shows it for confirmation and can lead back. They pass nothing to each other
 * directly; each arrow press saves the age through Profile_setAge, and the next popup reads it
 * with Profile_age. The number and the arrows are entities of their own that follow the first
 * popup's position in each step and act only while it is live.
 */
#include "profile/settings_popup.h"

#include <cmath>

#include "profile/profile_record.h"
#include "ui/sound_adapter.h"

namespace {

const engine::Colour kInk = engine::Colour::rgb(46, 58, 51);

engine::TextStyle centred(engine::Font f, engine::Colour c, double scale = 1) {
  engine::TextStyle st;
  st.font = f;
  st.colour = c;
  st.scale = scale;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  return st;
}

}  // namespace

// ---------------------------------------------------------------- Popup_Settings

void Popup_Settings::onCreate() {
  panel = "popup_panel_small";  // before the base places the panel off-screen
  Popup_ok::onCreate();
  title = "Your Age?";
  text_draw = false;
  // Filling in the missing keys also makes Profile_settingsDone true for an existing record, which
  // stops the section from opening this popup by itself again.
  Profile_addSettingsDefaults();
  engine::Game& g = game();
  Settings_age& a = g.create<Settings_age>();
  a.popup = this;
  a.dy = Settings_age::kDY;
  Settings_age_less& l = g.create<Settings_age_less>();
  l.popup = this;
  l.ageWidget = &a;
  l.dx = -Settings_age_less::kDX;
  l.dy = Settings_age::kDY;
  Settings_age_add& r = g.create<Settings_age_add>();
  r.popup = this;
  r.ageWidget = &a;
  r.dx = Settings_age_less::kDX;
  r.dy = Settings_age::kDY;
  for (Settings_widget* w : {static_cast<Settings_widget*>(&a), static_cast<Settings_widget*>(&l),
                             static_cast<Settings_widget*>(&r)}) {
    w->depth = depth - 1;  // over the panel, under any popup that comes later
    w->onStep();           // in place from the first drawn frame
  }
  age = &a;
  less = &l;
  add = &r;
}

void Popup_Settings::setUpLines() {
  Popup_ok::setUpLines();
  // Runs after the base so that its value stays: the title's line is 75 below the panel's top
  // edge, at -225 for a panel 600 high.
  title_y = -panelHeight() / 2 + 75;
}

void Popup_Settings::removeWidgets() {
  // Called on confirmation and again on destruction; a widget already gone gives null and is
  // skipped.
  for (engine::Ref<engine::Entity>* w : {&age, &less, &add})
    if (engine::Entity* e = w->get()) e->destroy();
}

void Popup_Settings::onUser(int n) {
  if (n != 0) return;
  // The arrows go before the confirmation is created, because it copies the age once and would not
  // follow a later press.
  removeWidgets();
  game().create<Popup_Settings_confimation>();
}

void Popup_Settings::onDestroy() {
  removeWidgets();
}

Popup_Settings& Settings_open(engine::Game& g) {
  return g.create<Popup_Settings>();
}

// ---------------------------------------------------------------- widgets

bool Settings_widget::live() const {
  const Popup_Settings* p = popup.get();
  // Presses are refused while the popup is paused or has exit_ set, even though its widgets may
  // still be on screen.
  return p && !p->paused && !p->exit_;
}

void Settings_widget::onStep() {
  Popup_Settings* p = popup.get();
  // A widget that outlives its popup removes itself here.
  if (!p) {
    destroy();
    return;
  }
  // The popup can move, so the offset from its centre is applied afresh in each step.
  x = p->x + dx;
  y = p->y + dy;
}

void Settings_age::onCreate() {
  sprite = "Settings_age";
  scaleX = scaleY = 0.5;
  age = Profile_age();
}

void Settings_age::onDrawGui(engine::Canvas& c) {
  c.sprite(sprite, 0, x, y, scaleX, scaleY);
  c.text(std::to_string(age), x, y + 2, centred(engine::Font::Large, kInk, 0.8));
  c.text("Years old", x, y + 80, centred(engine::Font::Normal, kInk));
  c.text("Players can't see your age", x, y + 120, centred(engine::Font::Normal, kInk, 0.8));
}

void Settings_age_less::onCreate() {
  sprite = "Settings_arrow";
  scaleX = scaleY = 0.5;
}

void Settings_age_less::onStepEnd() {
  if (!live()) return;
  engine::Game& g = game();
  // The press area is a fixed square around the centre and does not follow the arrow's scale.
  if (!g.input().pressedGui({x - kHalf, y - kHalf, 2 * kHalf, 2 * kHalf})) return;
  Sound_Adapter_play(g, 0, 100, false);
  Settings_age* a = ageWidget.get();
  // The number on display is the starting point; the stored age stands in when its widget is gone.
  const int now = a ? a->age : Profile_age();
  // Saved at once: closing the app with the popup open keeps the choice.
  const int saved = Profile_setAge(now + delta());
  // Shows what was stored, not what was asked for: a step of 1 up from 99 is clamped and leaves 99
  // on display.
  if (a) a->age = saved;
}

void Settings_age_less::onDrawGui(engine::Canvas& c) {
  // One arrow picture can serve both sides: a factor of -1 from mirror() flips it.
  c.sprite(sprite, 0, x, y, scaleX * mirror(), scaleY);
}

// ---------------------------------------------------------------- confirmation

void Popup_Settings_confimation::onCreate() {
  panel = "popup_panel_small";
  Popup_ask::onCreate();
  title_draw = false;
  text_draw = false;
  age = Profile_age();
}

void Popup_Settings_confimation::onUser(int n) {
  // Event 1 goes back to the age popup. Other answers need no saving, since the arrows have stored
  // the age already.
  if (n == 1) Settings_open(game());
}

void Popup_Settings_confimation::onDrawGui(engine::Canvas& c) {
  // The base draws first, so the age and the notes land on top of its panel.
  Popup_ask::onDrawGui(c);
  // The age stands in the panel's band, its top 270 above the centre.
  engine::TextStyle big = centred(engine::Font::Large, engine::colours::white, 2);
  big.valign = engine::VAlign::Top;
  c.text(std::to_string(age), x, y - 270, big);
  c.text("is your age?", x, y - 100, centred(engine::Font::Large, kInk, 0.8));
  engine::TextStyle note = centred(engine::Font::Normal, kInk);
  note.lineHeight = engine::Text::size(engine::Font::Normal) * 1.1;
  c.text("Under 18 players\ncan't chat and see photos", x, y, note);
}
