/*
 * Builds a demonstration screen from the interface kit and connects its controls to popups, lists,
 * sound and a row of tiles. The controller creates the controls once; their callbacks then open
 * popups or change the tile row and record the outcome in a status string that is drawn live.
 * Resting buttons, titles and frames are painted into a cached layer, and the moving or changing
 * parts are drawn over it. Controls poll the frame's touches in their end-of-step handlers. Screen
 * positions are offsets from the corner of a 1080 x 1920 area centred in the GUI layer.
 */
#include "ui/kit_demo.h"

#include <algorithm>
#include <cmath>

#include "ui/domino_draw.h"
#include "ui/screens.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"
#include "ui/view_scaler.h"

namespace ui {
namespace {

const engine::Colour kCream = engine::Colour::rgb(250, 244, 228);
const engine::Colour kBrown = engine::Colour::rgb(74, 48, 18);
const engine::Colour kDim = engine::Colour::rgb(214, 232, 220);
const engine::Colour kFrame = engine::Colour::hex(0x0c3a27);  // the list frame's fill
const engine::Colour kFelt = engine::Colour::hex(0x17523a);

const char* const kNames[] = {"Анна",   "Борис", "Вера",  "Глеб",  "Дарья",    "Егор",
                              "Жанна",  "Зоя",   "Иван",  "Кира",  "Лев",      "Мария",
                              "Никита", "Ольга", "Павел", "Роман", "Светлана", "Тимур",
                              "Ульяна", "Фёдор", "Юлия",  "Яков"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// Where the 1080 x 1920 content sits inside a wider or taller screen layer.
engine::Point origin(const engine::Game& g) {
  // Half of the surplus goes to each side: a layer 1200 wide gives x = 60. A layer smaller than
  // the content gives a negative origin.
  return {(g.guiWidth() - engine::kContentWidth) / 2, (g.guiHeight() - engine::kContentHeight) / 2};
}

engine::TextStyle style(engine::Font f, engine::Colour c, engine::HAlign h = engine::HAlign::Center,
                        double scale = 1) {
  engine::TextStyle s;
  s.font = f;
  s.colour = c;
  s.halign = h;
  s.valign = engine::VAlign::Middle;
  s.scale = scale;
  return s;
}

// Row contents are derived from the index, with names starting over after the last one. Index 4
// gives number 5, value 1500 - 92 = 1408 and a tile of 4 and (12 + 2) % 7 = 0. The row is in no
// list yet; the caller has to hand it to one.
KitRow& makeRow(engine::Game& g, int i, double width) {
  KitRow& r = g.create<KitRow>();
  r.number = i + 1;
  r.name = kNames[i % kNameCount];
  r.value = std::to_string(1500 - i * 23);
  r.a = i % 7;
  r.b = (i * 3 + 2) % 7;
  r.width = width;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- button

void KitButton::onCreate() {
  sprite = "kit_button";
  scaleX = scaleY = 0.85;
  depth = 100;
}

// The glow fades before the early returns, so it keeps fading on frames without input and while a
// popup is open. A press lasts about ten frames.
void KitButton::onStepEnd() {
  press = std::max(0.0, press - 0.1);
  if (game().input().downs().empty()) return;
  if (Popup_isOn(game())) return;
  if (!isPressed_gui(*this)) return;
  press = 1;
  Sound_Adapter_play(game(), 0, 100, false);
  if (onPress) onPress();
}

void KitButton::drawFace(engine::Canvas& c, engine::Colour tint) {
  c.sprite(sprite, 0, x, y, scaleX, scaleY, 0, tint);
  // Long labels shrink to stay inside the button.
  double ts = 0.62;
  // The label may take 82% of the scaled width: 460 * 0.85 * 0.82 is about 321 units. A label
  // measuring 400 at scale 0.62 is drawn at 0.62 * 321 / 400, about 0.50.
  const double room = 460 * scaleX * 0.82, w = game().text().width(label, engine::Font::Large, ts);
  if (w > room) ts *= room / w;
  c.text(label, x, y - 2, style(engine::Font::Large, kBrown, engine::HAlign::Center, ts));
}

void KitButton::onDrawGui(engine::Canvas& c) {
  // At rest the button is part of the screen's background; a press lights it briefly.
  if (press <= 0) return;
  // Green and blue drop to 195 at full press and climb back to 255 as the glow fades, so the face
  // flashes reddish over the baked one.
  const auto k = static_cast<std::uint8_t>(255 - 60 * press);
  drawFace(c, engine::Colour::rgb(255, k, k));
}

// ---------------------------------------------------------------- sound switch

void KitSoundSwitch::onCreate() {
  sprite = "kit_sound";
  scaleX = scaleY = 0.6;
  frame = Sound_Adapter_get() ? 1 : 0;  // frame 1: on
  depth = 100;
}

// The state is read again each frame, so the picture also follows changes made elsewhere.
void KitSoundSwitch::onStepEnd() {
  const bool on = Sound_Adapter_get();
  frame = on ? 1 : 0;
  if (!isPressed_gui(*this)) return;
  if (on) {
    Sound_Adapter_set(game(), false);
  } else {
    // Sound is switched on before the click is requested, so the click falls under the new state.
    // Switching off requests no click.
    Sound_Adapter_set(game(), true);
    Sound_Adapter_play(game(), 0, 100, false);
  }
  frame = Sound_Adapter_get() ? 1 : 0;
}

// ---------------------------------------------------------------- rows

void KitRow::onStepEnd() {
  if (game().input().ups().empty()) return;  // the usual frame: nothing to look at
  Scroll_base* m = master.get();
  // Rows of the screen's own list are blocked by an open popup, while rows of a list inside a
  // popup still answer. A row without a living list does nothing.
  if (!m || (!m->insidePopup && Popup_isOn(game()))) return;
  for (const auto& t : game().input().ups()) {
    if (m->dragging_abs > 12) break;  // that was a drag, not a tap
    // The touch must lie in the list's window as well as in the row, because a row scrolled partly
    // or wholly out of the window still has a rectangle of its own.
    if (!m->rect().contains(t.guiX, t.guiY)) continue;
    if (!engine::Rect{x, y, width, m->Holder_step}.contains(t.guiX, t.guiY)) continue;
    lit = !lit;
    // The list may be showing a cached picture of its rows, so it has to be told that this one
    // looks different now.
    m->invalidate();
    Sound_Adapter_play(game(), 6, 0, false);
    if (auto* d = game().first<KitDemo>(); d && !m->insidePopup)
      d->status = lit ? "Выбрана строка " + std::to_string(number) : "Выбор снят";
  }
}

void KitRow::drawRow(engine::Canvas& c, double px, double py) {
  const double h = 110;
  // The 490-wide rows of the popup take the narrow layout and the 900-wide rows of the screen the
  // wide one. Each has its own pictures, offsets and text scales.
  const bool narrow = width < 700;
  if (narrow)
    c.sprite(lit ? "kit_row_narrow_lit" : "kit_row_narrow", 0, px, py);
  else
    c.sprite(lit ? "kit_row_lit" : "kit_row", 0, px, py);
  const engine::Colour ink = lit ? kBrown : kCream;
  c.sprite("kit_badge", 0, px + 58, py + h / 2, 0.95, 0.95);
  c.text(std::to_string(number), px + 58, py + h / 2,
         style(engine::Font::Large, kBrown, engine::HAlign::Center, 0.5));
  c.text(name, px + 112, py + h / 2,
         style(engine::Font::Normal, ink, engine::HAlign::Left, narrow ? 0.9 : 1.0));
  // Right alignment keeps the value clear of the tile whatever its digits: in a 900-wide row the
  // text ends at 730 and the tile is centred at 820.
  c.text(value, px + width - (narrow ? 110 : 170), py + h / 2,
         style(engine::Font::Large, ink, engine::HAlign::Right, narrow ? 0.55 : 0.65));
  drawDomino(c, px + width - (narrow ? 50 : 80), py + h / 2, narrow ? 76 : 110, a, b, 90);
}

// ---------------------------------------------------------------- tiles

void KitTile::onCreate() {
  sprite = "kit_tile";
  angle = 90;
  depth = 400;
}

void KitTile::onDrawGui(engine::Canvas& c) {
  // The list scaler drives scaleX. A tile just added starts at 0 and stays undrawn until it has
  // grown past 0.01.
  if (scaleX <= 0.01) return;
  // 400 equals the step given to ListScaler_create, so a tile's drawn size and its share of the
  // row shrink together.
  drawDomino(c, x, y, 400 * scaleX, a, b, angle);
}

// ---------------------------------------------------------------- list popup

void KitListPopup::onCreate() {
  popup_scroll::onCreate();
  title = "Лучшие игроки";
  // The rows must be in the list before the popup's first step, which moves them into the scroll
  // list.
  for (int i = 0; i < 20; ++i) list.push_back(&makeRow(game(), i, 490));
}

void KitListPopup::arrived() {
  ++arrivals;
  // Like the leaderboard: bring the player's own row into view and light it.
  if (Scroll_GUI* s = scroll.get()) {
    // Row 7 starts at 7 * Step; taking off half the window and adding half a row brings its middle
    // to the window's middle. A Step of 113, a window of 600 and a row of 110 would give 791 - 300
    // + 55 = 546.
    Scroll_moveToPixels(*s, 7 * s->Step - s->heigth / 2 + s->Holder_step / 2);
    if (s->list.size() > 7)
      if (auto* r = dynamic_cast<KitRow*>(s->list[7].get())) r->lit = true;
  }
}

void KitListPopup::onStepEnd() {
  popup_scroll::onStepEnd();
  // The base handler may just have finished the slide out and destroyed this popup, so alive() is
  // checked before any touch is read.
  if (exit_ || paused || !alive()) return;
  for (const auto& t : game().input().downs())
    if (std::hypot(t.guiX - x, t.guiY - (y + button_y)) < 60) {
      Sound_Adapter_play(game(), 0, 100, false);
      // User event 0 only sets exit_; the slide out starts with the next onStepEnd.
      onUser(0);
    }
}

void KitListPopup::onDrawGui(engine::Canvas& c) {
  popup_scroll::onDrawGui(c);
  // A soft well behind the list.
  c.sprite("kit_well", 0, x - scroll_w / 2 - 12, y - scroll_h / 2 + scroll_yoffet - 12);
  const double s = Tweetline_nullnulljumpjump(tween_, 0.3, "", 0.5, 0.6);
  c.sprite("popup_button_ok", 0, x, y + button_y, s, s);
}

// ---------------------------------------------------------------- controller

int KitDemo::nextRnd(int n) {
  // A linear congruential step in unsigned arithmetic, where overflow wraps by definition. The low
  // bits of such a generator repeat quickly, so the result is taken from bit 16 upward. The start
  // value is fixed, so the same calls give the same tiles in each run. n must be above zero
  // because it is a divisor.
  rnd_ = rnd_ * 1664525u + 1013904223u;
  return static_cast<int>((rnd_ >> 16) % static_cast<unsigned>(n));
}

void KitDemo::onCreate() {
  engine::Game& g = game();
  // Entities with a lower depth lie in front, so 1000 keeps the background behind the buttons at
  // 100 and the tiles at 400.
  depth = 1000;
  const engine::Point o = origin(g);
  struct B {
    const char* label;
    void (KitDemo::*act)();
  };
  const B buttons[] = {{"Очередь окон", &KitDemo::queuePopups},
                       {"Вопрос", &KitDemo::ask},
                       {"Ввод кода", &KitDemo::enterCode},
                       {"Список в окне", &KitDemo::listPopup}};
  for (int i = 0; i < 4; ++i) {
    // i % 2 picks the column and i / 2 the line: i = 3 lands 790 across and 290 + 140 = 430 down.
    KitButton& b = g.createAt<KitButton>(o.x + (i % 2 ? 790 : 290), o.y + 290 + (i / 2) * 140);
    b.label = buttons[i].label;
    // The callback outlives the local table, so it captures a copy of the member pointer. It also
    // holds this, so the controller must still exist when a button is pressed.
    auto act = buttons[i].act;
    b.onPress = [this, act] { (this->*act)(); };
  }
  // The two waiting buttons are made apart from the table because wait() takes an argument and
  // does not fit its pointer type.
  KitButton& w1 = g.createAt<KitButton>(o.x + 290, o.y + 570);
  w1.label = "Ожидание";
  w1.onPress = [this] { wait(false); };
  KitButton& w2 = g.createAt<KitButton>(o.x + 790, o.y + 570);
  w2.label = "Песочные часы";
  w2.onPress = [this] { wait(true); };
  g.createAt<KitSoundSwitch>(o.x + 985, o.y + 105);

  std::vector<engine::Ref<Scroll_parent_GUI>> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(&makeRow(g, i, 900));
  Scroll_GUI& l =
      Scroll_create_GUI(g, o.x + 90, o.y + 760, 500, 900, 700, std::move(rows), "V", 110, 3);
  l.cacheRows = true;
  l.background = kFrame;
  list = &l;

  std::vector<engine::Ref<engine::Entity>> tiles;
  for (int i = 0; i < 5; ++i) {
    KitTile& t = g.create<KitTile>();
    t.a = nextRnd(7);
    t.b = nextRnd(7);
    tiles.push_back(&t);
  }
  // Five tiles need 6 * 30 + 5 * 400 = 2180 units at full size, so a length of 1000 scales them to
  // about 0.46. With four or fewer the cap of 0.5 applies.
  hand = &ListScaler_create(g, o.x + 540, o.y + 1640, "H", 1000, 400, 30, 1, 0.5, std::move(tiles));
  KitButton& minus = g.createAt<KitButton>(o.x + 290, o.y + 1800);
  minus.label = "Убрать";
  minus.onPress = [this] { removeTile(); };
  KitButton& plus = g.createAt<KitButton>(o.x + 790, o.y + 1800);
  plus.label = "Добавить";
  plus.onPress = [this] { addTile(); };
}

void KitDemo::queuePopups() {
  const char* texts[] = {"Окна встают в очередь: следующее появится, когда это уйдёт.",
                         "Пока открыто хотя бы одно окно, кнопки экрана не нажимаются.",
                         "Последнее окно очереди. Нажмите галочку."};
  // All three are created at once. The second and third find an earlier popup open, start paused
  // and take their turns through Popup_system::onAlarm.
  for (int i = 0; i < 3; ++i) {
    Popup_ok& p = game().create<Popup_ok>();
    // The panel is replaced after onCreate has run; the popup places its title and button again on
    // its first step, when the new height is known.
    p.panel = "popup_panel_small";
    p.title = "Окно " + std::to_string(i + 1) + " из 3";
    p.text = texts[i];
    p.onAnswer = [this, i](int) {
      status = i == 2 ? "Очередь окон пройдена" : "Закрыто окно " + std::to_string(i + 1);
    };
  }
  status = "Открыто три окна";
}

void KitDemo::ask() {
  Popup_ask& p = game().create<Popup_ask>();
  p.panel = "popup_panel_small";
  p.title = "Вопрос";
  p.text = "Сыграть ещё одну партию?";
  // Popup_ask reports 0 for its first button and 1 for the other.
  p.onAnswer = [this](int a) { status = a == 0 ? "Ответ: да" : "Ответ: нет"; };
}

void KitDemo::enterCode() {
  Popup_textBox_code& p = game().create<Popup_textBox_code>();
  p.title = "Код комнаты";
  // This popup answers with a user event instead of onAnswer. The stored reference lets onUser
  // read the text from it.
  p.callback = this;
  p.callback_event = kCodeEntered;
  codePopup = &p;
}

void KitDemo::onUser(int n) {
  if (n != kCodeEntered) return;
  // The event is sent while the popup is leaving but still exists, so its text can be read here.
  if (Popup_textBox_code* p = codePopup.get())
    status = p->text.empty() ? "Код не введён" : "Код: " + p->text;
}

void KitDemo::wait(bool old) {
  // One indicator at a time: further presses are ignored until onAlarm has cleared the reference.
  if (waiting) return;
  if (old)
    waiting = &game().create<Popup_wait_old>();
  else
    waiting = &game().create<Popup_wait>();
  alarm[0] = 90;
  status = "Ждём ответа...";
}

void KitDemo::onAlarm(int i) {
  if (i != 0) return;
  if (engine::Entity* w = waiting.get()) w->destroy();
  // Clearing the reference lets the status line be drawn again and allows the next wait().
  waiting.reset();
  status = "Ответ получен";
}

void KitDemo::listPopup() {
  KitListPopup& p = game().create<KitListPopup>();
  p.onAnswer = [this](int) { status = "Список закрыт"; };
}

void KitDemo::addTile() {
  ListScaler* h = hand.get();
  // At the limit of 20 tiles the scale is 1000 / (21 * 30 + 20 * 400), about 0.12.
  if (!h || h->list.size() >= 20) return;
  // A tile that is off its target on both axes jumps there in listScaler_ease. Created at the
  // corner with scale 0, it therefore appears in its slot and only grows.
  KitTile& t = game().createAt<KitTile>(0, 0);
  t.scaleX = t.scaleY = 0;
  t.a = nextRnd(7);
  t.b = nextRnd(7);
  // The + 1 makes the end a possible place too: five tiles allow positions 0 to 5.
  h->list.insert(h->list.begin() + nextRnd(static_cast<int>(h->list.size()) + 1), &t);
  ListScaler_refresh(*h);
  Sound_Adapter_play(game(), 9, 100, false);
}

void KitDemo::removeTile() {
  ListScaler* h = hand.get();
  // The last tile stays, as ListScaler_refresh does nothing for an empty row.
  if (!h || h->list.size() <= 1) return;
  const int i = nextRnd(static_cast<int>(h->list.size()));
  // Erasing the reference alone would leave the tile entity in the game, so it is destroyed first
  // and its slot removed after.
  if (engine::Entity* e = h->list[i].get()) e->destroy();
  h->list.erase(h->list.begin() + i);
  ListScaler_refresh(*h);
  Sound_Adapter_play(game(), 10, 100, false);
}

// Runs only when the cached layer is repainted, or each frame when there is no layer. Whatever
// changes from frame to frame belongs in onDrawGui instead.
void KitDemo::paintBackground(engine::Canvas& c) {
  engine::Game& g = game();
  const engine::Point o = origin(g);
  c.spriteStretched("kit_felt", 0, 0, 0, g.guiWidth(), g.guiHeight());
  c.text("Набор интерфейса", o.x + 540, o.y + 105, style(engine::Font::Large, kCream));
  c.text("окна, списки, ввод и ряд плиток", o.x + 540, o.y + 175,
         style(engine::Font::Normal, kDim, engine::HAlign::Center, 0.85));
  c.sprite("kit_status", 0, o.x + 90, o.y + 640);
  if (Scroll_GUI* l = list.get()) c.sprite("kit_frame", 0, l->x - 14, l->y - 14);
  c.sprite("kit_tray", 0, o.x + 30, o.y + 1545);
  c.text("P — снимок экрана", o.x + 540, o.y + 1895,
         style(engine::Font::Normal, kDim, engine::HAlign::Center, 0.55));
  // The faces are baked at rest, so a label changed later shows only after
  // background.invalidate().
  for (KitButton* b : g.all<KitButton>()) b->drawFace(c);
}

void KitDemo::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const engine::Point o = origin(g);
  // The layer itself notices only a change in pixel size. The GUI size can change while the pixel
  // size stays the same, which moves the content, so that case is caught here.
  if (g.guiWidth() != bakedW_ || g.guiHeight() != bakedH_) {
    bakedW_ = g.guiWidth();
    bakedH_ = g.guiHeight();
    background.invalidate();
  }
  background.draw(c, g, 0, 0, g.guiWidth(), g.guiHeight(), kFelt,
                  [this](engine::Canvas& cc) { paintBackground(cc); });
  // The waiting lettering takes this line while an indicator is up.
  if (!waiting) c.text(status, o.x + 540, o.y + 680, style(engine::Font::Normal, kCream));
  // The scroll knob is drawn only when the list has somewhere to scroll.
  if (Scroll_GUI* l = list.get(); l && l->move_lenght > 0) {
    const double track = l->heigth - 20;
    // The knob takes the same share of the track as the window takes of the content, but at least
    // 60: a 700-high window over 5600 units gives 680 * 700 / 5600 = 85.
    const double knob = std::max(60.0, track * l->heigth / l->length);
    const double at =
        l->y + 10 + (track - knob) * std::clamp(l->pixels_transfer / l->move_lenght, 0.0, 1.0);
    c.rect(l->x + l->width + 3, at, l->x + l->width + 9, at + knob,
           engine::Colour::rgb(120, 160, 140));
  }
  if (ListScaler* h = hand.get())
    c.text("Ряд плиток: " + std::to_string(h->list.size()), o.x + 540, o.y + 1505,
           style(engine::Font::Normal, kDim, engine::HAlign::Center, 0.85));
}

void buildKitDemo(engine::Game& g) {
  // KitDemo reads the GUI size and the sound state while it is being created, so the scaler and
  // the sound adapter are set up before it.
  g.create<ViewScaler_controller>();
  Sound_Adapter_init(g);
  Screenshot_ensure(g);
  g.create<KitDemo>();
}

void registerScreens(engine::ScreenRegistry& registry) {
  registry.add("KitDemo", buildKitDemo);
}

}  // namespace ui
