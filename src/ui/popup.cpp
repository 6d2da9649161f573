/*
 * Runs modal popups from arrival to answer, together with the text-entry keyboard and the waiting
 * indicators. A Popup_system starts off-screen left, queues while another is showing, eases to the
 * centre, and once exit_ is set slides off to the right, where leave() reports exit_option and
 * destroys it. Subclasses call the base handler first and then add buttons, a scroll list or text
 * entry; their presses only set exit_ and exit_option. The keyboard is a separate entity that
 * reports back to its popup through numbered user events. The waiting indicators stay outside this
 * queue and loop a clock sound until destroyed.
 */
#include "ui/popup.h"

#include <algorithm>
#include <cmath>

#include "ui/domino_draw.h"
#include "ui/sound_adapter.h"

namespace {

constexpr int kPopupDepth = -10000;
const engine::Colour kInk = engine::Colour::rgb(46, 58, 51);

double spriteW(engine::Game& g, const std::string& s, double fallback) {
  const engine::SpriteInfo* i = g.sprites().info(s);
  return i ? i->width : fallback;
}
double spriteH(engine::Game& g, const std::string& s, double fallback) {
  const engine::SpriteInfo* i = g.sprites().info(s);
  return i ? i->height : fallback;
}

// A press this frame within r of (cx, cy), in screen space.
bool pressedNear(engine::Game& g, double cx, double cy, double r) {
  for (const auto& t : g.input().downs())
    if (std::hypot(t.guiX - cx, t.guiY - cy) <= r) return true;
  return false;
}

}  // namespace

int Popup_isOn(const engine::Game& g) {
  return g.count<Popup>();
}

// ---------------------------------------------------------------- Popup_system

double Popup_system::panelWidth() const {
  return spriteW(game(), panel, 820);
}
double Popup_system::panelHeight() const {
  return spriteH(game(), panel, 1040);
}

void Popup_system::onCreate() {
  engine::Game& g = game();
  // The count already includes this popup, so one is taken off. The third popup gets others = 2,
  // depth -10020, and starts paused.
  const int others = Popup_isOn(g) - 1;
  // Later popups lie above earlier ones.
  depth = kPopupDepth - 10 * (others > 0 ? others : 0);
  // With the fallback width of 820 this is x = -920, wholly off-screen; a paused popup stays there
  // because onStep does not move it.
  x = -(panelWidth() + 100);
  y = g.guiHeight() / 2;
  goX = g.guiWidth() / 2;
  goY = g.guiHeight() / 2;
  title_y = -panelHeight() / 2 + 100;
  button_y = panelHeight() / 2 - 50;
  text_y = -40;
  if (others > 0) {
    paused = true;
    alarm[0] = 10;
  }
}

// Runs on the first step rather than in onCreate, so a panel swapped after creation, as in
// Popup_textBox, is measured by its own height. It overwrites line offsets set before that step. A
// height of 1040 gives title -420, button 420 and text -50.
void Popup_system::setUpLines() {
  title_y = -panelHeight() / 2 + 100;
  button_y = panelHeight() / 2 - 100;
  text_y = -50;
}

void Popup_system::onAlarm(int i) {
  if (i != 0 || !paused) return;
  // Unpause once no other popup is on show; of several waiting, the oldest goes first.
  bool wait = false;
  // Only Popup_system objects hold up the queue. Here an older one blocks whether it is waiting,
  // showing or still sliding out; the second loop also catches a younger one that is already
  // unpaused.
  for (Popup* p : game().all<Popup>()) {
    if (p == this) break;  // creation order: everything before is older
    if (dynamic_cast<Popup_system*>(p)) wait = true;
  }
  for (Popup* p : game().all<Popup>())
    if (auto* s = dynamic_cast<Popup_system*>(p); s && s != this && !s->paused) wait = true;
  if (wait)
    alarm[0] = 10;
  else
    paused = false;
}

void Popup_system::onStep() {
  if (!setUp_) {
    setUp_ = true;
    setUpLines();
  }
  if (paused) return;
  // Each step closes 1/K of the remaining gap, so the popup slows down as it nears its goal. That
  // is why arrival and departure are tested with a tolerance instead of equality.
  x += (goX - x) / K;
  y += (goY - y) / K;
}

void Popup_system::leave() {
  if (answered_) return;
  // Set before the callbacks, so a handler that leads back here cannot answer twice. Both
  // callbacks run before destroy() and can still read the popup.
  answered_ = true;
  onUser(exit_option);
  if (onAnswer) {
    auto f = onAnswer;  // the handler may replace it
    f(exit_option);
  }
  destroy();
}

void Popup_system::onStepEnd() {
  if (!exit_ || answered_) return;
  if (paused) {
    leave();  // closed while still waiting off-screen: nothing to slide
    return;
  }
  // The goal lies 500 past the right edge. Leaving 20 short of it puts the centre at least 480
  // outside, enough to hide half of an 820 wide panel (410).
  goX = game().guiWidth() + 500;
  goY = game().guiHeight() / 2;
  if (std::fabs(x - goX) < 20) leave();
}

void Popup_system::onDrawGui(engine::Canvas& c) {
  c.sprite(panel, 0, x, y);
  const double w = panelWidth();
  if (title_draw && !title.empty()) {
    engine::TextStyle st;
    st.font = engine::Font::Large;
    st.colour = engine::colours::white;
    st.halign = engine::HAlign::Center;
    st.valign = engine::VAlign::Middle;
    st.wrapWidth = w - 50;
    c.text(title, x, y + title_y, st);
  }
  const std::string shown = shownText();
  if (text_draw && !shown.empty()) {
    engine::TextStyle st;
    st.font = engine::Font::Normal;
    st.colour = kInk;
    st.halign = engine::HAlign::Center;
    st.valign = engine::VAlign::Middle;
    st.wrapWidth = w - 50;
    st.lineHeight = engine::Text::size(engine::Font::Normal) * 1.1;
    c.text(shown, x, y + text_y, st);
  }
}

// ---------------------------------------------------------------- Popup_ok

void Popup_ok::onCreate() {
  Popup_system::onCreate();
  if (button_spr.empty()) button_spr = "popup_button_ok";
}

void Popup_ok::onStepEnd() {
  Popup_system::onStepEnd();
  // The base call above may just have destroyed this popup, hence the alive() test. Testing exit_
  // keeps a second press from answering again during the slide out.
  if (exit_ || button_blocked || paused || !alive()) return;
  // A quarter of the picture each way makes a box half its size, matching the 0.5 scale the button
  // is drawn from. A 240 picture gives a 120 by 120 box, which does not follow the tween.
  const double bw = spriteW(game(), button_spr, 240) / 4, bh = spriteH(game(), button_spr, 240) / 4;
  if (game().input().pressedGui({x - bw, y + button_y - bh, 2 * bw, 2 * bh})) {
    exit_ = true;
    exit_option = 0;
    Sound_Adapter_play(game(), 0, 100, false);
  }
}

void Popup_ok::onDrawGui(engine::Canvas& c) {
  Popup_system::onDrawGui(c);
  const double s = Tweetline_nullnulljumpjump(tween, 0.3, "", 0.5, 0.6);
  c.sprite(button_spr, 0, x, y + button_y, s, s, 0, engine::colours::white,
           button_blocked ? 0.4 : 1.0);
}

// ---------------------------------------------------------------- Popup_ask

void Popup_ask::onCreate() {
  Popup_system::onCreate();
}

void Popup_ask::onStepEnd() {
  Popup_system::onStepEnd();
  if (exit_ || paused || !alive()) return;
  engine::Game& g = game();
  // 0 is yes, 1 is no and -1 means no button was hit. Yes is tested first, so it wins if both are
  // pressed in one frame. The answer reaches onUser and onAnswer only after the slide out.
  int answer = -1;
  if (pressedNear(g, x + kYesDX, y + button_y, kYesRadius))
    answer = 0;
  else if (pressedNear(g, x + kNoDX, y + button_y, kNoRadius))
    answer = 1;
  if (answer < 0) return;
  exit_ = true;
  exit_option = answer;
  Sound_Adapter_play(g, 0, 100, false);
}

void Popup_ask::onDrawGui(engine::Canvas& c) {
  Popup_system::onDrawGui(c);
  const double s = Tweetline_nullnulljumpjump(tween, 0.3, "", 0.6, 0.7);
  c.sprite(button_ok, 0, x + 100, y + button_y, s, s);
  c.sprite(button_not, 0, x - 100, y + button_y, 0.6, 0.6);
}

// ---------------------------------------------------------------- popup_scroll

void popup_scroll::onCreate() {
  Popup_system::onCreate();
}

void popup_scroll::setUpLines() {
  title_y = -panelHeight() / 2 + 65;
  button_y = panelHeight() / 2 - 150;
  text_y = -50;
}

void popup_scroll::onStep() {
  // Read before the base step sets it. Building the scroll on the first step gives the owner time
  // after creation to fill list and set the sizes; it happens even while the popup is paused.
  const bool first = !setUp_;
  Popup_system::onStep();
  if (first) {
    Scroll_GUI& s = Scroll_create_GUI(game(), x - scroll_w / 2, y - scroll_h / 2 + scroll_yoffet,
                                      depth, scroll_w, scroll_h, std::move(list), "V", 110, 3);
    s.insidePopup = true;
    // The rows now belong to the scroll; emptying list keeps onDestroy from freeing them a second
    // time.
    list.clear();
    scroll = &s;
  }
  if (Scroll_GUI* s = scroll.get()) {
    const double nx = x - scroll_w / 2, ny = y - scroll_h / 2 + scroll_yoffet;
    if (nx != s->x || ny != s->y) {
      s->x = nx;
      s->y = ny;
      Scroll_callChildenMove(s->list);
    }
  }
  if (goingToCenter && std::hypot(x - game().guiWidth() / 2, y - game().guiHeight() / 2) < 10) {
    // Cleared first so that arrival is reported once, although the popup stays within 10 units of
    // the centre afterwards.
    goingToCenter = false;
    onUser(1);
  }
}

void popup_scroll::onUser(int n) {
  // leave() also sends exit_option through here; a 0 then merely sets exit_ again.
  if (n == 0)
    exit_ = true;
  else if (n == 1)
    arrived();
}

void popup_scroll::onDrawGui(engine::Canvas& c) {
  Popup_system::onDrawGui(c);
  if (!zone.empty()) c.sprite(zone, 0, x, y + scroll_yoffet);
}

void popup_scroll::onDestroy() {
  if (Scroll_GUI* s = scroll.get()) s->destroy();  // and with it the rows
  // A popup destroyed before its first step has no scroll yet, and its rows are still in list.
  Scroll_freeRows(list);
}

// ---------------------------------------------------------------- keyboard

void keyboard::onCreate() {
  visible = false;
  game().input().startText();
}

void keyboard::changed() {
  // Line breaks are removed and text is published before the event, because the receiver reads
  // text while handling it.
  logic_.clean();
  text = logic_.text;
  if (engine::Entity* e = change_to.get()) game().user(e, change_event);
}

void keyboard::onStep() {
  if (end_called || !enabled) return;
  engine::Input& in = game().input();
  // Another keyboard that closed stopped the text input this one still needs.
  if (!in.textActive()) {
    in.startText();
    return;
  }
  if (logic_.text != text) logic_.text = text;  // the owner replaced it
  bool change = false;
  // Deletions are applied before new text: "AB" with one backspace and a typed "C" in the same
  // frame becomes "AC". Enter is handled last, so text typed in that frame is still delivered.
  for (int i = 0; i < in.backspaces(); ++i) change |= logic_.keyPress(false, true, "");
  if (!in.typed().empty()) change |= logic_.keyPress(false, false, in.typed());
  if (change) changed();
  if (in.enterPressed()) {
    close();
    return;
  }
#if defined(__ANDROID__) || (defined(__APPLE__) && TARGET_OS_IPHONE)
  // The player dismissed the system keyboard: entry ends as if done.
  if (grace_ > 0) --grace_;
  if (grace_ <= 0 && !SDL_IsScreenKeyboardShown(nullptr)) close();
#endif
}

void keyboard::close() {
  // Reached from Enter and again from onDestroy; the guard lets the finish event go out only once.
  if (end_called) return;
  end_called = true;
  game().input().stopText();
  if (engine::Entity* e = finish_to.get()) game().user(e, finish_event);
}

void keyboard::onDestroy() {
  close();
}

// ---------------------------------------------------------------- Popup_textBox

void Popup_textBox::onCreate() {
  Popup_ok::onCreate();
  panel = "popup_panel_small";
  keyboard& k = game().create<keyboard>();
  // Events 1 and 2 are handled in onUser; 0 stays free for the exit option that leave() sends.
  k.change_to = this;
  k.change_event = 1;
  k.finish_to = this;
  k.finish_event = 2;
  myKeyboard_input = &k;
}

void Popup_textBox::onStep() {
  Popup_ok::onStep();
  // A popup waiting in the queue must not take the typing meant for the one on show.
  if (keyboard* k = myKeyboard_input.get()) k->enabled = !paused;
  // The caret: shown 6 frames, hidden 15.
  blink_ = (blink_ + 1) % 21;
  character = std::string(blink_ < 6 ? "|" : "");
}

void Popup_textBox::onUser(int n) {
  if (n == 1) {
    if (keyboard* k = myKeyboard_input.get()) text = take(k->text);
  } else if (n == 2) {
    exit_ = true;
  } else if (n == 0 && !calledBack_) {
    // Leaving: the callback reads `text` while this popup is still alive.
    calledBack_ = true;
    if (engine::Entity* e = callback.get()) game().user(e, callback_event);
  }
}

void Popup_textBox::onDestroy() {
  // Destroying the keyboard also closes it, which stops the text input.
  if (keyboard* k = myKeyboard_input.get()) k->destroy();
}

// ---------------------------------------------------------------- Popup_textBox_code

void Popup_textBox_code::onCreate() {
  Popup_textBox::onCreate();
  text_draw = false;
}

std::string Popup_textBox_code::take(const std::string& typed) const {
  return ui::utf8_upper(typed);
}

void Popup_textBox_code::onStep() {
  // Stays high, above a phone's system keyboard.
  y = game().guiHeight() / 3;
  // With goY equal to y the base step moves only x. Repeating this each step also overrides the
  // half-height goal set for the exit, so the popup leaves at the same height.
  goY = y;
  Popup_textBox::onStep();
}

void Popup_textBox_code::onStepEnd() {
  Popup_textBox::onStepEnd();
  if (exit_ || paused || !alive()) return;
  engine::Game& g = game();
  if (!pressedNear(g, x + kPasteDX, y + kPasteDY, kPasteR)) return;
  Sound_Adapter_play(g, 0, 100, false);
  // Control characters from the clipboard never reach the code, and the line
  // end or spaces a copied code often carries do not take a character's place.
  std::string clip = g.input().clipboard();
  // The cast matters where char is signed: bytes of Cyrillic letters would be negative there and
  // would be erased as control characters.
  std::erase_if(clip, [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
  while (!clip.empty() && clip.back() == ' ') clip.pop_back();
  std::string code = ui::utf8_upper(ui::utf8_lastChars(clip, codeLength));
  // Trims spaces the cut left in front: with codeLength 4, "is AB1" is cut to " AB1" and becomes
  // "AB1". If only spaces remain the search returns npos, which min caps to the size so that
  // everything is erased.
  code.erase(0, std::min(code.find_first_not_of(' '), code.size()));
  text = code;
  // The keyboard continues from the pasted code, so the re-take a second
  // later keeps it and typing carries on after it.
  if (keyboard* k = myKeyboard_input.get()) k->setText(code);
  if (!code.empty()) alarm[1] = 30;
}

void Popup_textBox_code::onAlarm(int i) {
  Popup_textBox::onAlarm(i);
  if (i == 1) onUser(1);
}

void Popup_textBox_code::onDrawGui(engine::Canvas& c) {
  Popup_textBox::onDrawGui(c);
  c.sprite("popup_field", 0, x, y - 75, 0.5, 0.5);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = engine::colours::white;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // The caret is joined on only for drawing, so text holds the code alone.
  c.text(text + character, x, y - 75, st);
  c.sprite("popup_paste", 0, x + kPasteDX, y + kPasteDY, 0.5, 0.5);
}

// ---------------------------------------------------------------- waiting indicators

void Popup_wait::onCreate() {
  depth = -2000000;
  angle = 90;
  alarm[0] = 15;
  // Mixing in the id lets indicators created in one run show different tiles.
  rnd_ ^= static_cast<unsigned>(id()) * 2654435761u;
  // Picks the first faces at once instead of showing the initial ones until the alarm.
  onAlarm(0);
  clock = Sound_Adapter_play(game(), 3, 100, true);
}

void Popup_wait::onStep() {
  angle += 1;
}

void Popup_wait::onAlarm(int i) {
  if (i != 0) return;
  rnd_ = rnd_ * 1664525u + 1013904223u;
  // Takes the upper bits, since the low bits of such a generator repeat quickly. The remainder is
  // 0 to 6, the pips drawDomino can draw.
  faceA = static_cast<int>((rnd_ >> 16) % 7);
  faceB = static_cast<int>((rnd_ >> 24) % 7);
  alarm[0] = 15;
}

void Popup_wait::onDestroy() {
  // The clock is a looping sound, so it would play on if it were not stopped here.
  if (clock != engine::kNone) game().sound().stop(clock);
}

void Popup_wait::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double cx = g.guiWidth() / 2, cy = g.guiHeight() / 2;
  c.spriteStretched("popup_dim", 0, 0, 0, g.guiWidth(), g.guiHeight());
  c.sprite("popup_glow", 0, cx, cy);
  ui::drawDomino(c, cx, cy, 240, faceA, faceB, angle);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.colour = engine::Colour::rgb(0, 0, 0, 110);
  // A dark copy shifted by (3, 4) goes first, so the white lettering lies over its shadow.
  c.text(kWaitLettering, cx + 3, cy - 320 + 4, st);
  st.colour = engine::colours::white;
  c.text(kWaitLettering, cx, cy - 320, st);
}

void Popup_wait_old::onCreate() {
  depth = -2000000;
  clock = Sound_Adapter_play(game(), 3, 100, true);
}

void Popup_wait_old::onStep() {
  rock_ = Tweetline_sin(tween, 0.1, "", 0, 10);
}

void Popup_wait_old::onDestroy() {
  if (clock != engine::kNone) game().sound().stop(clock);
}

void Popup_wait_old::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double cx = g.guiWidth() / 2, cy = g.guiHeight() / 2;
  c.sprite("popup_wait_old", 0, cx, cy, 0.75, 0.75, rock_);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.scale = 0.5;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  c.text(kWaitLettering, cx, cy - 320, st);
}
