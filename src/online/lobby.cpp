/*
 * Lists the open rooms of the lobby, narrows them to a typed code and creates new ones. The list
 * controller sends the search, and its answer passes through succeeded() to show(), which replaces
 * the rows. The refresh and code buttons find that controller through lobbyList() and make it
 * search again, but neither does anything to the list while a request is pending. The create
 * button opens a popup whose choices come back to create(). A tapped row and a successful creation
 * end alike, in OnlineRoom_goTo with a checked or listed code.
 */
#include "online/lobby.h"

#include <algorithm>

#include "log/log.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "profile/profile_record.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"

using nlohmann::ordered_json;

namespace {

engine::TextStyle textStyle(engine::Font f, engine::Colour c,
                            engine::HAlign h = engine::HAlign::Left, double scale = 1,
                            engine::VAlign v = engine::VAlign::Top) {
  engine::TextStyle st;
  st.font = f;
  st.colour = c;
  st.halign = h;
  st.valign = v;
  st.scale = scale;
  return st;
}

// The fallback stands in when the sprite has no info, so that layout and hit areas never get a
// size from a null pointer.
double spriteWidth(engine::Game& g, const char* name, double fallback) {
  const engine::SpriteInfo* i = g.sprites().info(name);
  return i ? i->width : fallback;
}
double spriteHeight(engine::Game& g, const char* name, double fallback) {
  const engine::SpriteInfo* i = g.sprites().info(name);
  return i ? i->height : fallback;
}

// Reacts to the press, not the release. The area tested is the square around the circle: r = 75
// gives 150 by 150, corners included. An open popup blocks it, so buttons beneath do not react.
bool touchedRound(engine::Game& g, double x, double y, double r) {
  if (g.input().downs().empty() || Popup_isOn(g)) return false;
  return g.input().pressedGui({x - r, y - r, 2 * r, 2 * r});
}

// Null while no list exists, so callers have to check the result.
RealTime_OnlineRoom_search_controller* lobbyList(engine::Game& g) {
  return g.first<RealTime_OnlineRoom_search_controller>();
}

// Anything but a JSON integer gives the fallback: a missing key, a string, or 2.0, which is stored
// as a float. The value is not range-checked here; show() clamps it.
int intField(const ordered_json& o, const char* key, int fallback) {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

}  // namespace

// ---------------------------------------------------------------- rows

void Dominoes_Online_match_holder::onCreate() {
  sprite = "Online_match_holder";
  width = spriteWidth(game(), "Online_match_holder", 940);
  height = spriteHeight(game(), "Online_match_holder", 170);
}

// Works on release, because only then is it known whether the touch was a scroll. The point has to
// lie in the visible area of the list as well as in the row; without the first test a row scrolled
// out of view could still be tapped.
void Dominoes_Online_match_holder::onStepEnd() {
  engine::Game& g = game();
  if (g.input().ups().empty() || Popup_isOn(g)) return;
  Scroll_base* m = master.get();
  if (!m) return;
  for (const auto& t : g.input().ups()) {
    if (m->dragging_abs > 12) return;  // that was a drag, not a tap
    if (!m->rect().contains(t.guiX, t.guiY)) continue;
    if (!engine::Rect{x, y, width, height}.contains(t.guiX, t.guiY)) continue;
    Sound_Adapter_play(g, ui::Cue_click, 100);
    // A full room is not refused here: the room screen shows what the service says.
    OnlineRoom_goTo(g, roomID, "Online_matchmaking");
    // Stops at the first hit, so two fingers lifted in the same step cannot open a room twice.
    return;
  }
}

// Draws at the position handed in, while onStepEnd tests the row's own x and y; the two have to
// agree for taps to land on the row seen.
void Dominoes_Online_match_holder::drawRow(engine::Canvas& c, double px, double py) {
  c.sprite(sprite, 0, px, py);
  const engine::Colour white = engine::colours::white;
  c.text(name, px + 50, py + 15, textStyle(engine::Font::Normal, white));
  // The code fits before the rules picture whatever its letters.
  c.text(roomID, px + 50, py + 52,
         textStyle(engine::Font::Large, white, engine::HAlign::Left, 0.72));
  c.sprite("Online_rules", rules::toInt(rules), px + 325, py + 65, 0.2, 0.2);
  c.text("Игроки:", px + 500, py + 30, textStyle(engine::Font::Normal, white));
  c.text(std::to_string(viewers) + "/" + std::to_string(maxPlayers), px + 500, py + 80,
         textStyle(engine::Font::Large, white));
}

// ---------------------------------------------------------------- list

void RealTime_OnlineRoom_search_controller::onCreate() {
  depth = 300;
  sprite = "Online_list_top";
  // The search starts at once, while the scroll area is made by the alarm. An answer that comes
  // first is no problem: show() then only creates the rows and onAlarm gathers them.
  request = onlineRoom_search(game(), CodeOrName);
  alarm[0] = 1;
}

void RealTime_OnlineRoom_search_controller::onAlarm(int i) {
  if (i != 0) return;
  engine::Game& g = game();
  const double w = spriteWidth(g, "Online_match_holder", 940);
  const double h = spriteHeight(g, "Online_match_holder", 170);
  const double top = listTop();
  std::vector<engine::Ref<Scroll_parent_GUI>> list;
  for (auto* r : rows()) list.push_back(r->ref<Scroll_parent_GUI>());
  // The area is at least one row high, even when the list starts near or below the bottom edge:
  // with h = 170 and 100 left under the top, it is 170 high.
  Scroll_GUI& s = Scroll_create_GUI(g, x - w / 2, top, depth, w, std::max(h, g.guiHeight() - top),
                                    list, "V", h, 10);
  scroll = s.ref<Scroll_GUI>();
}

std::vector<Dominoes_Online_match_holder*> RealTime_OnlineRoom_search_controller::rows() const {
  return game().all<Dominoes_Online_match_holder>();
}

void RealTime_OnlineRoom_search_controller::searchAgain() {
  if (pending()) return;  // dropped, not queued
  request = onlineRoom_search(game(), CodeOrName);
}

void RealTime_OnlineRoom_search_controller::succeeded(const ordered_json& answer) {
  // Set before the answer is checked, so that a malformed answer also ends the searching note. In
  // that case the rows already shown stay; an empty "list" object, by contrast, clears them.
  searched = true;
  auto list = answer.is_object() ? answer.find("list") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_object()) return;
  show(*list);
}

void RealTime_OnlineRoom_search_controller::show(const ordered_json& list) {
  engine::Game& g = game();
  // The old rows go first, through the scroll area's own list once there is one. Rows made before
  // that are known only to the game and are destroyed one by one.
  if (Scroll_GUI* s = scroll.get())
    Scroll_freeRows(s->list);
  else
    for (auto* r : rows()) r->destroy();
  std::vector<engine::Ref<Scroll_parent_GUI>> made;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const std::string code = OnlineRoom_code(it.key());
    if (code.empty() || !it->is_object()) {
      logging::warning("Dominoes_Online_search_controller",
                       "a room with a bad id or record is left out");
      continue;
    }
    auto& row = g.create<Dominoes_Online_match_holder>();
    row.depth = depth - 1;
    row.roomID = code;
    row.json = it->dump();
    // The key is tested first because operator[] on a const JSON object must not be given a
    // missing key. The expression yields a temporary copy, which the reference keeps alive to the
    // end of the pass.
    const ordered_json& v = it->contains("viewers") ? (*it)["viewers"] : ordered_json();
    row.viewers = v.is_object() ? static_cast<int>(v.size()) : 0;
    if (auto n = it->find("name"); n != it->end() && n->is_string())
      row.name = n->get<std::string>();
    const ordered_json& init =
        it->contains("matchInitData") ? (*it)["matchInitData"] : ordered_json();
    // The optional is dereferenced unchecked, so the clamp has to keep the number within the
    // variants 0 to 2. A record with rules 7 shows as 2, and maxPlayers 9 as 4.
    row.rules = *rules::variantFromInt(std::clamp(intField(init, "rules", 0), 0, 2));
    row.maxPlayers = std::clamp(intField(init, "maxPlayers", 4), 2, 4);
    made.push_back(row.ref<Scroll_parent_GUI>());
  }
  // The list still refers to the rows freed above, so it is replaced before the refresh. Without a
  // scroll area yet, onAlarm picks the new rows up.
  if (Scroll_GUI* s = scroll.get()) {
    s->list = made;
    Scroll_refresh(*s);
  }
}

void RealTime_OnlineRoom_search_controller::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double w = spriteWidth(g, "Online_list_top", 1000);
  const double th = spriteHeight(g, "Online_list_top", 40);
  c.spriteStretched("Online_list_bg", 0, x - w / 2, y + th, w,
                    std::max(0.0, g.guiHeight() - y - th));
  c.sprite(sprite, 0, x, y);
  if (!rows().empty()) return;
  engine::TextStyle st = textStyle(engine::Font::Normal, kMenuCream, engine::HAlign::Center, 1,
                                   engine::VAlign::Middle);
  // Reached only with no rows on show. Since searched stays true during the periodic searches, the
  // note does not flip back to searching at each refresh; only entering a code resets it.
  const std::string note = !searched            ? "Поиск игр..."
                           : CodeOrName.empty() ? "Нет открытых игр.\nСоздайте свою!"
                                                : "Игра с кодом " + CodeOrName + "\nне найдена";
  c.text(note, x, y + 260, st);
}

// ---------------------------------------------------------------- refresh

void RealTime_OnlineRoom_search_refresh::onCreate() {
  depth = 100;
  sprite = "Online_refresh";
}

// The countdown stands still while a request is pending, so the full kFrames wait starts after a
// search has ended and slow answers cannot pile up searches.
void RealTime_OnlineRoom_search_refresh::onStep() {
  auto* list = lobbyList(game());
  if (!list || list->pending()) return;
  if (--counter > 0) return;
  list->searchAgain();
  counter = kFrames;
}

void RealTime_OnlineRoom_search_refresh::onStepEnd() {
  engine::Game& g = game();
  if (!touchedRound(g, x, y, 75)) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  auto* list = lobbyList(g);
  // Leaves the search to the next onStep: the counter drops from 1 to 0, the search goes out and
  // the wait starts afresh. A press during a request only clicks.
  if (list && !list->pending()) counter = 1;
}

void RealTime_OnlineRoom_search_refresh::onDrawGui(engine::Canvas& c) {
  auto* list = lobbyList(game());
  c.sprite(sprite, 0, x, y, 1, 1, 0, engine::colours::white, list && list->pending() ? 0.5 : 1.0);
}

// ---------------------------------------------------------------- search by code

void RealTime_OnlineRoom_search_filter::onCreate() {
  depth = 100;
  sprite = "Online_search";
}

void RealTime_OnlineRoom_search_filter::onStepEnd() {
  engine::Game& g = game();
  if (!touchedRound(g, x, y, 75)) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  auto& p = g.create<Popup_textBox_code>();
  p.title = "Code:";
  p.codeLength = kOnlineRoomCodeLength;
  // The popup reports back through event 0 of this entity, which onUser handles.
  p.callback = ref<engine::Entity>();
  p.callback_event = 0;
}

// Reads the text from the popup itself, so the popup must still exist when this event arrives;
// otherwise the filter stays as it was. An empty text removes the filter.
void RealTime_OnlineRoom_search_filter::onUser(int n) {
  if (n != 0) return;
  engine::Game& g = game();
  auto* popup = g.first<Popup_textBox_code>();
  auto* list = lobbyList(g);
  if (!popup || !list) return;
  // Codes are short; anything longer than a name is cut rather than sent.
  list->CodeOrName = popup->text.substr(0, 40);
  // Brings back the searching note, so an empty list does not claim that the new code was not
  // found before its answer is in.
  list->searched = false;
  list->searchAgain();
}

void RealTime_OnlineRoom_search_filter::onDrawGui(engine::Canvas& c) {
  auto* list = lobbyList(game());
  c.sprite(sprite, 0, x, y, 1, 1, 0, engine::colours::white, list && list->pending() ? 0.5 : 1.0);
}

// ---------------------------------------------------------------- create

void Dominoes_Online_create::onCreate() {
  depth = 100;
  sprite = "Online_create";
  nickname = Profile_nickname();
}

// Without usable bounds the box is 760 by 190 centred on the button, from x - 380 to x + 380.
engine::Rect Dominoes_Online_create::box() const {
  const engine::Rect b = bounds();
  return b.w > 0 ? b : engine::Rect{x - 380, y - 95, 760, 190};
}

void Dominoes_Online_create::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  // Read again at each press, so a nickname changed since onCreate is the one sent.
  nickname = Profile_nickname();
  if (nickname.empty()) nickname = kAnonymousName;
  auto& p = g.create<Dominoes_Online_create_popup_players>();
  p.creator = ref<Dominoes_Online_create>();
}

// Called by the popup with its choices. The two keys of matchInitData are those show() reads back
// for a row.
void Dominoes_Online_create::create(rules::Variant rules, int maxPlayers, bool private_) {
  engine::Game& g = game();
  const nlohmann::json matchInitData = {{"rules", rules::toInt(rules)}, {"maxPlayers", maxPlayers}};
  if (nickname.empty()) {
    auto& p = g.create<Popup_ok>();
    p.panel = "popup_panel_small";
    p.title = "Ошибка";
    p.text = "Не готово, подождите минуту";
    return;
  }
  // Has to come before the wait popup is made: a second one would replace the reference in
  // clock_wait, and the first could no longer be closed from here.
  if (request != engine::kNone) return;  // one creation at a time
  clock_wait = g.create<Popup_wait>().ref<Popup_wait>();
  request = onlineRoom_create(g, nickname, private_, matchInitData);
}

void Dominoes_Online_create::succeeded(const ordered_json& answer) {
  if (Popup_wait* w = clock_wait.get()) w->destroy();
  const std::string code =
      answer.is_object() && answer.contains("roomID") && answer["roomID"].is_string()
          ? OnlineRoom_code(answer["roomID"].get<std::string>())
          : "";
  // An answer without a valid room code is handled as a failure, so the player gets the error
  // popup instead of a room screen with an empty id.
  if (code.empty()) {
    logging::error("Dominoes_Online_create", "the answer names no room");
    failed({});
    return;
  }
  OnlineRoom_goTo(game(), code, "Online_matchmaking");
}

void Dominoes_Online_create::failed(const engine::AsyncEvent&) {
  if (Popup_wait* w = clock_wait.get()) w->destroy();
  auto& p = game().create<Popup_ok>();
  p.panel = "popup_panel_small";
  p.title = "Ошибка";
  p.text = "Попробуйте создать игру снова";
}

void Dominoes_Online_create::onDrawGui(engine::Canvas& c) {
  // Dividing by 0.55, the middle of 0.5 and 0.6, centres the scale on 1: 0.5 gives about 0.91 and
  // 0.6 about 1.09. The caption uses the same factor and so moves with the picture.
  const double s = Tweetline_nullnulljumpjump(tween_, 0.3, "", 0.5, 0.6) / 0.55;
  c.sprite(sprite, 0, x, y, s, s, 0, engine::colours::white, requestAlpha());
  c.text("Создать игру", x + 40 * s, y - 4,
         textStyle(engine::Font::Large, kMenuInk, engine::HAlign::Center, 0.8 * s,
                   engine::VAlign::Middle));
}

// ---------------------------------------------------------------- create popup

const Dominoes_Online_create_popup_players::Option
    Dominoes_Online_create_popup_players::kOptions[8] = {
        {-164, -235, 0, 0}, {-2, -235, 0, 1}, {163, -235, 0, 2}, {-164, 60, 1, 2},
        {-2, 60, 1, 3},     {163, 60, 1, 4},  {-107, 365, 2, 1}, {103, 365, 2, 0},
};

void Dominoes_Online_create_popup_players::onCreate() {
  // Set ahead of the base onCreate, so the base set-up already runs with this panel.
  panel = "Online_create_panel";
  Popup_ask::onCreate();
  title = "Новая игра";
}

// The base lays out its lines first and then two positions are replaced, measured from the panel's
// centre. For a panel 900 high the title lies at -380 and the buttons at 388.
void Dominoes_Online_create_popup_players::setUpLines() {
  Popup_system::setUpLines();
  title_y = -panelHeight() / 2 + 70;
  button_y = panelHeight() / 2 - 62;
}

// The base step runs first and may close the popup, hence the check before any choice is taken.
// Each option is a circle around the popup's centre plus its offset, and its row tells which
// setting it changes: a touch at (x + 163, y + 60) hits row 1, value 4, and sets maxPlayers to 4.
void Dominoes_Online_create_popup_players::onStepEnd() {
  Popup_ask::onStepEnd();
  if (exit_ || paused || !alive()) return;
  engine::Game& g = game();
  for (const auto& t : g.input().downs())
    for (const Option& o : kOptions) {
      const double dx = t.guiX - (x + o.dx), dy = t.guiY - (y + o.dy);
      if (dx * dx + dy * dy > kRadius * kRadius) continue;
      Sound_Adapter_play(g, ui::Cue_click, 100);
      if (o.row == 0)
        rules = *rules::variantFromInt(o.value);
      else if (o.row == 1)
        maxPlayers = o.value;
      else
        private_ = o.value != 0;
    }
}

void Dominoes_Online_create_popup_players::onUser(int n) {
  if (n != 0) return;  // closed any other way: nothing happens
  // The create button may be gone by now; then the choices are dropped.
  if (Dominoes_Online_create* c = creator.get()) c->create(rules, maxPlayers, private_);
}

void Dominoes_Online_create_popup_players::onDrawGui(engine::Canvas& c) {
  Popup_ask::onDrawGui(c);
  const engine::Colour ink = kMenuInk;
  auto caption = [&](const std::string& s, double dx, double dy, double scale = 0.62) {
    c.text(s, x + dx, y + dy,
           textStyle(engine::Font::Normal, ink, engine::HAlign::Center, scale,
                     engine::VAlign::Middle));
  };
  auto heading = [&](const std::string& s, double dy) {
    c.text(
        s, x, y + dy,
        textStyle(engine::Font::Normal, ink, engine::HAlign::Center, 0.9, engine::VAlign::Middle));
  };
  // Indexed by the variant's number, like the frames of "Online_rules", so the order here must
  // follow those numbers.
  static const char* kRuleNames[3] = {"С базаром", "Блокировка", "Пятёрки"};
  heading("Правила", -345);
  heading("Игроки", -65);
  heading("Доступ", 245);
  for (const Option& o : kOptions) {
    // The current setting is picked by row because values repeat between rows: 2 is a variant in
    // row 0 and a player count in row 1.
    const int chosen = o.row == 0   ? rules::toInt(rules)
                       : o.row == 1 ? maxPlayers
                       : private_   ? 1
                                    : 0;
    const double px = x + o.dx, py = y + o.dy;
    if (chosen == o.value) c.sprite("Online_option_lit", 0, px, py);
    if (o.row == 0) {
      c.sprite("Online_rules", o.value, px, py, 0.27, 0.27);
      caption(kRuleNames[o.value], o.dx, o.dy + 95);
    } else if (o.row == 1) {
      c.sprite("Online_option", 0, px, py);
      c.text(
          std::to_string(o.value), px, py,
          textStyle(engine::Font::Large, ink, engine::HAlign::Center, 1, engine::VAlign::Middle));
      caption("игрока", o.dx, o.dy + 95);
    } else {
      c.sprite("Online_private", o.value, px, py, 0.55, 0.55);
      caption(o.value ? "Закрытая" : "Открытая", o.dx, o.dy + 78, 0.55);
    }
    // Drawn after the option's picture so that the mark lies on top, whereas the lit background
    // has to come before it.
    if (chosen == o.value) c.sprite("Online_status_accepted", 0, px + 48, py - 48, 0.3, 0.3);
  }
}
