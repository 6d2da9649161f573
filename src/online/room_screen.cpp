/*
 * Runs the waiting room screen: the players' cards, the buttons for starting, answering, privacy
 * and leaving, and the hand-over to the table. The controller takes in the room's record and
 * reacts to changes through methods such as roomArrived, statusChanged and playerJoined, which
 * update the cards and create or remove buttons. The buttons send requests and leave the status
 * alone; the screen follows the status it is given. The cards' marks are shared state: the admin's
 * taps flip listed, and the start button builds its player list from it.
 */
#include "online/room_screen.h"

#include <algorithm>
#include <cmath>

#include "log/log.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "rules/game_doc.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"

using nlohmann::ordered_json;

namespace {

// Length of one step at 30 steps a second, about 33.3 ms. The local copies of server time advance
// by this much between polls.
constexpr double kFrameMs = 1000.0 / 30.0;
constexpr double kFreshMs = 10000;
constexpr engine::Colour kExcludedRed = engine::Colour::hex(0xe0483c);
// Warm yellow: what the room says of time running out stands out from the green.
constexpr engine::Colour kRoomWarning = engine::Colour::hex(0xffd166);

engine::TextStyle textStyle(engine::Font f, engine::Colour c,
                            engine::HAlign h = engine::HAlign::Center, double scale = 1,
                            engine::VAlign v = engine::VAlign::Middle) {
  engine::TextStyle st;
  st.font = f;
  st.colour = c;
  st.halign = h;
  st.valign = v;
  st.scale = scale;
  return st;
}

// A press counts only when it begins in this frame, inside the rectangle and with no popup open,
// so a tap meant for a popup does not reach a button beneath it.
bool pressedNoPopup(engine::Game& g, const engine::Rect& r) {
  return !g.input().downs().empty() && !Popup_isOn(g) && g.input().pressedGui(r);
}

Dominoes_Online_Matchmaking_controller* roomController(engine::Game& g) {
  return g.first<Dominoes_Online_Matchmaking_controller>();
}

}  // namespace

void OnlineRoom_message(engine::Game& g, const std::string& title, const std::string& text) {
  auto& p = g.create<Popup_ok>();
  p.panel = "popup_panel_small";
  p.title = title;
  p.text = text;
  // Callers go on to change the screen straight after this, so the popup has to be carried over to
  // be read there.
  p.carry();
}

// ---------------------------------------------------------------- cards

void RealTime_OnlineRoom_viewer::onCreate() {
  // The base sets itself up first, so that the values below are the ones that stand.
  RealTime_PlayerProfile::onCreate();
  gui = true;
  ageRule = true;
  ageEveryFrame = true;
  draw_dir = 1;
  w = h = OnlineRoom_layout::kCardSize;
  scaleX = scaleY = OnlineRoom_layout::kCardScale;
}

void RealTime_OnlineRoom_viewer::onStep() {
  RealTime_PlayerProfile::onStep();
  // The reference time runs on between polls, so the bar shrinks smoothly until timesArrived sets
  // it again from the server's times.
  if (haveTime) timestamp_ref += kFrameMs;
}

double RealTime_OnlineRoom_viewer::freshness() const {
  if (!haveTime) return 0;
  // A player whose time is 2500 ms behind the reference gets 0.75, and one 10 seconds or more
  // behind gets 0. The clamp also holds the share at 1 when the player's time is ahead of the
  // reference.
  return std::clamp((kFreshMs - (timestamp_ref - timestamp)) / kFreshMs, 0.0, 1.0);
}

void Dominoes_Online_Matchmaking_viewer::onDrawGui(engine::Canvas& c) {
  RealTime_OnlineRoom_viewer::onDrawGui(c);
  engine::Game& g = game();
  const engine::Rect b = box();
  auto* ctl = roomController(g);
  if (admin) c.sprite("Online_badge_admin", 0, b.x + b.w - 10, b.y + 12, 0.8, 0.8);
  // While the room waits, who is listed is the admin's own unsent choice, so other players see no
  // marks until the status changes.
  const bool showMarks = ctl && (ctl->status != "waiting" || ctl->iAmAdmin());
  if (showMarks && listed && confirmed && !admin)
    c.sprite("Online_status_accepted", 0, b.x + b.w - 14, b.y + b.h - 14, 0.25, 0.25);
  // The freshness of the player's polling, under the card.
  const engine::SpriteInfo* bar = g.sprites().info("Online_bar");
  // The width 200 stands in when the sprite's info is not found, so the bar still has a place and
  // a clip.
  const double barW = bar ? bar->width : 200;
  const double barX = x - barW / 2, barY = b.y + b.h + 18;
  c.sprite("Online_bar_back", 0, barX, barY);
  const double share = freshness();
  if (share > 0) {
    // The full bar is drawn through a clip and not squeezed: a share of 0.25 on a width of 200
    // shows its left 50 units. The clip must be lifted afterwards or it would cut what is drawn
    // next.
    c.clip({barX, barY, barW * share, 40});
    c.sprite("Online_bar", 0, barX, barY);
    c.noClip();
  }
  if (showMarks && !listed)
    c.text(kRoomExcludedText, x, barY + 60, textStyle(engine::Font::Normal, kExcludedRed));
}

// ---------------------------------------------------------------- controller

void Dominoes_Online_Matchmaking_controller::onCreate() {
  depth = 200;
  RealTime_OnlineRoom_controller::onCreate();
}

std::vector<Dominoes_Online_Matchmaking_viewer*> Dominoes_Online_Matchmaking_controller::cards()
    const {
  return game().all<Dominoes_Online_Matchmaking_viewer>();
}

// Returns null when no card has this uid, so callers test the result before using it.
Dominoes_Online_Matchmaking_viewer* Dominoes_Online_Matchmaking_controller::card(
    const std::string& uid) const {
  for (auto* c : cards())
    if (c->uid == uid) return c;
  return nullptr;
}

void Dominoes_Online_Matchmaking_controller::layoutCards() {
  const engine::Point o = Menu_origin(game());
  int i = 0;
  for (auto* c : cards()) {
    // The grid has six places. Hidden cards still exist, and toggleExclusion skips them so that an
    // unseen card cannot be tapped.
    if (i >= 6) {
      c->visible = false;  // more players than places: the service keeps rooms at 4
      continue;
    }
    c->visible = true;
    // Three columns to a row: the card with index 4 goes to column 1 of row 1.
    c->x = o.x + OnlineRoom_layout::kCardX[i % 3];
    c->y = o.y + OnlineRoom_layout::kCardY[i / 3];
    ++i;
  }
}

// A field that is absent or of the wrong type becomes an empty object, no deadline or "", so
// nothing from an earlier record lingers.
void Dominoes_Online_Matchmaking_controller::roomArrived(const ordered_json& record) {
  auto p = record.find("players");
  players_ = p != record.end() && p->is_object() ? *p : ordered_json::object();
  auto until = record.find("statusUntil");
  statusUntil_.reset();
  if (until != record.end() && until->is_number()) statusUntil_ = until->get<double>();
  auto back = record.find("back");
  back_ = back != record.end() && back->is_string() ? back->get<std::string>() : "";
}

// Both times are server time in milliseconds, so the device's own clock plays no part. Rounding up
// makes 4200 ms left read as 5, and a deadline already past reads as 0. Nothing is returned
// outside the two asking statuses or before both times are known.
std::optional<int> Dominoes_Online_Matchmaking_controller::secondsLeft() const {
  if (!statusUntil_ || !serverNow_ || (status != "confirmations" && status != "admin_confirmation"))
    return std::nullopt;
  return std::max(0, int(std::ceil((*statusUntil_ - *serverNow_) / 1000.0)));
}

void Dominoes_Online_Matchmaking_controller::removeButtons() {
  engine::Game& g = game();
  g.destroyAll<Dominoes_Online_Matchmaking_Answer>();
  g.destroyAll<Dominoes_Online_Matchmaking_StartResquest>();
  g.destroyAll<Dominoes_Online_Matchmaking_Private>();
}

void Dominoes_Online_Matchmaking_controller::createStart(bool able) {
  const engine::Point o = Menu_origin(game());
  auto& b = game().createAt<Dominoes_Online_Matchmaking_StartResquest>(
      o.x + 540, o.y + OnlineRoom_layout::kButtonsY);
  b.able = able;
}

// The buttons depend on who the admin is, so they are cleared and the start button is made again
// only for an admin in a waiting room. The admin marks on the cards are set anew for the same
// reason.
void Dominoes_Online_Matchmaking_controller::adminChanged() {
  removeButtons();
  if (iAmAdmin() && status == "waiting") createStart(viewers.size() > 1);
  for (auto* c : cards()) c->admin = c->uid == admin;
}

// Brings buttons, card marks and notice into line with the new status. sawAsking_ remembers across
// calls that a start request was under way, which is how a return to "waiting" is told from a
// first arrival in it.
void Dominoes_Online_Matchmaking_controller::statusChanged() {
  engine::Game& g = game();
  const engine::Point o = Menu_origin(g);
  const bool asking = status == "confirmations" || status == "admin_confirmation";
  if (asking) {
    sawAsking_ = true;
    backNotice_.clear();
  }
  if (status == "waiting") {
    // A start request came to nothing: the room says why, unless this player refused it.
    if (sawAsking_ && !refusedHere) {
      if (back_ == "timeout")
        backNotice_ = kRoomBackTimeoutText;
      else if (back_ == "declined")
        backNotice_ = kRoomBackDeclinedText;
      else if (back_ == "left")
        backNotice_ = kRoomBackLeftText;
      else
        backNotice_ = kRoomBackText;
    }
    // Both flags belong to one start request and are cleared together, so the next one is judged
    // afresh.
    sawAsking_ = false;
    refusedHere = false;
    // Old buttons go before a new start button is made, so that two never lie on the same spot.
    // The listed marks are left as they are, and the next request starts from them.
    removeButtons();
    for (auto* c : cards()) c->confirmed = false;
    if (iAmAdmin()) createStart(viewers.size() > 1);
  } else if (status == "confirmations") {
    g.destroyAll<Dominoes_Online_Matchmaking_StartResquest>();
    g.destroyAll<Dominoes_Online_Matchmaking_Answer>();
    for (auto* c : cards()) {
      // The keys of confirmed name the players asked, whatever their answers. The admin counts as
      // confirmed from the beginning because the request is the admin's own.
      c->listed = confirmed.contains(c->uid);
      c->confirmed = c->uid == admin;
    }
    // The admin can only call the request off, so a single button takes the middle place. The
    // others get two buttons, and a viewer who was not asked gets none.
    if (iAmAdmin()) {
      g.createAt<Dominoes_Online_Matchmaking_Refuse>(o.x + 540, o.y + OnlineRoom_layout::kButtonsY);
    } else {
      Sound_Adapter_play(g, ui::Cue_confirm, 50);
      auto* me = card(myUid);
      if (me && me->listed) {
        g.createAt<Dominoes_Online_Matchmaking_Accept>(o.x + OnlineRoom_layout::kAcceptX,
                                                       o.y + OnlineRoom_layout::kButtonsY);
        g.createAt<Dominoes_Online_Matchmaking_Refuse>(o.x + OnlineRoom_layout::kRefuseX,
                                                       o.y + OnlineRoom_layout::kButtonsY);
      }
    }
  } else if (status == "admin_confirmation") {
    // Only the admin's client builds the opening document, so the room does not get a different
    // one from each player.
    if (iAmAdmin()) adminConfirmation();
    g.destroyAll<Dominoes_Online_Matchmaking_Answer>();
    g.destroyAll<Dominoes_Online_Matchmaking_StartResquest>();
  } else if (status == "playing") {
    // The table reads the room itself; a player left out of the match hears it here.
    if (!players_.empty() && !players_.contains(myUid)) {
      OnlineRoom_message(g, "Error", kNotInvitedText);
      OnlineRoom_goTo(g, "", "Online");
      return;
    }
    // Set before the change of screen, which removes this controller, so that the move to the
    // table is not treated as leaving the room.
    exitSent = true;  // the player goes on with the room
    OnlineRoom_goTo(g, roomID, "Online_game");
  }
}

void Dominoes_Online_Matchmaking_controller::adminConfirmation() {
  engine::Game& g = game();
  // The players asked are the keys of "confirmed", read from the record
  // itself: a poll may have missed the "confirmations" step, so the cards'
  // marks are not to be trusted here. A viewer left out must not block it.
  std::vector<std::string> order;
  bool everyone = true;
  for (auto* c : cards()) {
    auto it = confirmed.find(c->uid);
    // A card whose player was not asked is passed over and neither blocks the start nor gets a
    // seat.
    if (it == confirmed.end()) continue;
    // The admin asked for the start, so its own answer is taken as given.
    everyone = everyone && (c->uid == admin || (it->is_number() && it->get<double>() == 1));
    order.push_back(c->uid);
  }
  // The size comparison catches an asked player who has no card any more: three keys but two cards
  // give an order of 2, and the start is refused even if both said yes.
  everyone = everyone && order.size() >= 2 && order.size() == confirmed.size();
  auto doc = everyone
                 ? rules::Dominoes_init(rules(), order)
                 : rules::Result<rules::GameDoc>(rules::Error{"not every player asked confirmed"});
  if (!doc) {
    logging::error("Dominoes_Online_Matchmaking_controller",
                   std::string("no start: ") + doc.error());
    auto& p = g.create<Popup_ok>();
    p.title = "Ошибка";
    p.text = "Запрос матча не удался\nПопробуйте снова";
    // A failed start is answered with a refusal for this room, so that the request does not simply
    // hang without an answer from the admin.
    OnlineRoom_sendFor(*this, "onlineRoom_confirmation", ordered_json{{"confirmation", 0}});
    return;
  }
  nlohmann::json init = rules::toJson(doc.value());
  // This is Firebase's server value placeholder: the database puts its own time here when it
  // writes the document.
  init["timestamp"] = {{".sv", "timestamp"}};
  OnlineRoom_sendFor(*this, "onlineRoom_start",
                     ordered_json{{"initData", ordered_json::parse(init.dump())}});
}

// var_change holds the uid of the player concerned, here and in playerLeft and playerConfirmed.
void Dominoes_Online_Matchmaking_controller::playerJoined() {
  engine::Game& g = game();
  auto& c = g.create<Dominoes_Online_Matchmaking_viewer>();
  c.depth = depth - 1;
  c.uid = var_change;
  c.admin = var_change == admin;
  // Someone who comes in after a start request went out is not among its keys, so the card starts
  // as left out.
  if (!confirmed.empty() && !confirmed.contains(var_change)) c.listed = false;
  Sound_Adapter_play(g, ui::Cue_joined, 40);
  if (iAmAdmin()) {
    // Gives the same count whether or not viewers already holds the newcomer: three with the
    // newcomer in it, or two without, both make 3.
    const std::size_t count = viewers.size() + (viewers.contains(var_change) ? 0 : 1);
    if (count >= 2)
      if (auto* start = g.first<Dominoes_Online_Matchmaking_StartResquest>()) {
        // In a room for four, the second and third player make the button able, and the fourth
        // makes it press itself.
        if (static_cast<std::size_t>(maxPlayers()) <= count)
          start->autoPress = true;
        else
          start->able = true;
      }
  }
  layoutCards();
}

void Dominoes_Online_Matchmaking_controller::playerLeft() {
  if (auto* c = card(var_change)) c->destroy();
  layoutCards();
}

void Dominoes_Online_Matchmaking_controller::playerConfirmed() {
  if (auto* c = card(var_change)) c->confirmed = true;
}

void Dominoes_Online_Matchmaking_controller::roomMissing() {
  engine::Game& g = game();
  logging::error("Dominoes_Online_Matchmaking_controller",
                 std::string("room ") + roomID + " does not exist");
  OnlineRoom_message(g, "Error", "Комната не существует");
  // The empty id replaces any carrier still around, and the next screen reads it just as if no
  // room were carried.
  OnlineRoom_goTo(g, "", "Online");
}

// Sets the server clock and the cards' times from one poll. The newest time among the viewers is
// the reference for all cards: with times 50000 and 47000, the first bar is full and the second
// stands at 0.7. Without a time of this player's own, that newest time also serves as the server
// clock.
void Dominoes_Online_Matchmaking_controller::timesArrived() {
  double latest = 0;
  bool any = false;
  for (auto it = viewers.begin(); it != viewers.end(); ++it)
    if (it->is_number()) {
      latest = any ? std::max(latest, it->get<double>()) : it->get<double>();
      any = true;
    }
  // This player's own poll carries the server's time of its answer.
  if (auto mine = viewers.find(myUid); mine != viewers.end() && mine->is_number())
    serverNow_ = mine->get<double>();
  else if (any)
    serverNow_ = latest;
  for (auto* c : cards()) {
    auto it = viewers.find(c->uid);
    if (it != viewers.end() && it->is_number()) {
      c->timestamp = it->get<double>();
      c->haveTime = true;
    }
    // A card that never had a time of its own keeps haveTime false, and its bar stays empty
    // whatever the reference is.
    if (any) c->timestamp_ref = latest;
  }
}

void Dominoes_Online_Matchmaking_controller::toggleExclusion() {
  engine::Game& g = game();
  auto* start = g.first<Dominoes_Online_Matchmaking_StartResquest>();
  // The choice can be changed only until the request is sent, because press() copies the list at
  // that moment.
  if (!start || start->request != engine::kNone || status != "waiting" || !iAmAdmin()) return;
  if (g.input().downs().empty() || Popup_isOn(g)) return;
  for (auto* c : cards()) {
    if (!c->visible) continue;
    // Cards are round to the touch: the distance from the centre is compared with half the scaled
    // width.
    const double r = c->w * c->scaleX / 2;
    for (const auto& t : g.input().downs()) {
      if (std::hypot(t.guiX - c->x, t.guiY - c->y) > r) continue;
      // The admin cannot leave themselves out, but can still put themselves back if their card is
      // unlisted.
      if (c->uid == myUid && c->listed) continue;
      c->listed = !c->listed;
      Sound_Adapter_play(g, ui::Cue_click, 100);
    }
  }
}

void Dominoes_Online_Matchmaking_controller::onStep() {
  // Keeps the countdown moving between polls; the next time from the server corrects any drift.
  if (serverNow_) *serverNow_ += kFrameMs;
  toggleExclusion();
}

void Dominoes_Online_Matchmaking_controller::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const engine::Point o = Menu_origin(g);
  const double cx = o.x + 540;
  c.text("Код комнаты", cx, o.y + 95,
         textStyle(engine::Font::Normal, kMenuCream, engine::HAlign::Center, 0.8));
  c.text(roomID, cx, o.y + 175,
         textStyle(engine::Font::Large, kMenuCream, engine::HAlign::Center, 1.3));
  // Privacy, rules and size.
  const double infoY = o.y + 360;
  c.sprite("Online_panel_info", 0, cx, infoY);
  c.sprite("Online_private", private_ ? 1 : 0, cx - 300, infoY - 20, 0.6, 0.6);
  c.text(private_ ? "Закрытая" : "Открытая", cx - 300, infoY + 70,
         textStyle(engine::Font::Normal, kMenuInk, engine::HAlign::Center, 0.7));
  // The same rule number picks the sprite's frame here and the name below, so it has to lie within
  // the three names and in their order.
  c.sprite("Online_rules", rules::toInt(rules()), cx, infoY - 20, 0.27, 0.27);
  static const char* kRuleNames[3] = {"С базаром", "Блокировка", "Пятёрки"};
  c.text(kRuleNames[rules::toInt(rules())], cx, infoY + 70,
         textStyle(engine::Font::Normal, kMenuInk, engine::HAlign::Center, 0.7));
  c.sprite("Online_players", 0, cx + 240, infoY - 20, 0.6, 0.6);
  c.text(std::to_string(viewers.size()) + "/" + std::to_string(maxPlayers()), cx + 375, infoY - 20,
         textStyle(engine::Font::Large, kMenuInk, engine::HAlign::Center, 0.8));
  c.text("Игроки", cx + 300, infoY + 70,
         textStyle(engine::Font::Normal, kMenuInk, engine::HAlign::Center, 0.7));
  // Status line.
  std::string line;
  if (status == "waiting")
    line = kRoomWaitingText;
  else if (status == "confirmations")
    line = kRoomConfirmationsText;
  else if (status == "admin_confirmation")
    line = kRoomAdminConfirmationText;
  else if (status.empty())
    line = "Подключение...";
  engine::TextStyle st = textStyle(engine::Font::Normal, kMenuCream);
  st.wrapWidth = 960;
  c.text(line, cx, o.y + 540, st);
  // Under it, the time left to answer, or why the room is waiting again.
  if (const auto left = secondsLeft())
    c.text(kRoomTimeLeftText + std::to_string(*left) + kRoomSecondsText, cx, o.y + 610,
           textStyle(engine::Font::Large, *left <= 5 ? kRoomWarning : kMenuCream,
                     engine::HAlign::Center, 0.8));
  else if (status == "waiting" && !backNotice_.empty())
    c.text(backNotice_, cx, o.y + 612,
           textStyle(engine::Font::Normal, kRoomWarning, engine::HAlign::Center, 0.75));
  // Empty places of the grid.
  const std::size_t shown = std::min<std::size_t>(cards().size(), 6);
  for (std::size_t i = shown; i < 6; ++i)
    c.sprite("profileRing_holder", 0, o.x + OnlineRoom_layout::kCardX[i % 3],
             o.y + OnlineRoom_layout::kCardY[i / 3],
             OnlineRoom_layout::kCardSize * OnlineRoom_layout::kCardScale / 230,
             OnlineRoom_layout::kCardSize * OnlineRoom_layout::kCardScale / 230, 0,
             engine::colours::white, 0.35);
  // Where a non-admin's answer buttons will appear.
  if (status == "waiting" && !admin.empty() && !iAmAdmin()) {
    c.sprite("Online_button_accept", 0, o.x + OnlineRoom_layout::kAcceptX,
             o.y + OnlineRoom_layout::kButtonsY, 1, 1, 0, engine::colours::white, 0.3);
    c.sprite("Online_button_refuse", 0, o.x + OnlineRoom_layout::kRefuseX,
             o.y + OnlineRoom_layout::kButtonsY, 1, 1, 0, engine::colours::white, 0.3);
  }
  if (iAmAdmin() && status == "waiting")
    c.text("Нажмите на игрока, чтобы исключить его", cx, o.y + 1440,
           textStyle(engine::Font::Normal, kMenuCream, engine::HAlign::Center, 0.7));
}

// ---------------------------------------------------------------- start

void Dominoes_Online_Matchmaking_StartResquest::onCreate() {
  depth = 100;
  sprite = "Online_button_start";
}

engine::Rect Dominoes_Online_Matchmaking_StartResquest::box() const {
  const engine::Rect b = bounds();
  // When the sprite gives no width, a 620 by 170 rectangle centred on the button is used, so it
  // can still be pressed.
  return b.w > 0 ? b : engine::Rect{x - 310, y - 85, 620, 170};
}

void Dominoes_Online_Matchmaking_StartResquest::onStep() {
  // A full room starts by itself, but never from under a popup the admin is reading.
  if (autoPress && request == engine::kNone && !Popup_isOn(game())) {
    // Cleared before the press, which may end in the popup about too few players. Left set, it
    // would press again as soon as that popup closed.
    autoPress = false;
    press();
  }
}

void Dominoes_Online_Matchmaking_StartResquest::onStepEnd() {
  // A pending request blocks further presses, so a quick second tap does not send the start twice.
  if (request != engine::kNone || !alive()) return;
  if (pressedNoPopup(game(), box())) press();
}

void Dominoes_Online_Matchmaking_StartResquest::press() {
  engine::Game& g = game();
  nlohmann::json list = nlohmann::json::array();
  for (auto* c : g.all<Dominoes_Online_Matchmaking_viewer>())
    if (c->listed) list.push_back(c->uid);
  Sound_Adapter_play(g, ui::Cue_click, 100);
  // Counts the listed cards and not all viewers: with three players and two left out, the popup
  // appears. No request is kept in that case, so the button can be pressed again.
  if (list.size() < 2) {
    auto& p = g.create<Popup_ok>();
    p.panel = "popup_panel_small";
    p.title = "Ожидание\nигроков";
    p.text = "Минимальное количество игроков\nдля начало игры - 2";
    return;
  }
  request = onlineRoom_startRequest(g, list);
}

void Dominoes_Online_Matchmaking_StartResquest::onDrawGui(engine::Canvas& c) {
  // able only makes the button pulse. A press is taken either way, and press() itself checks the
  // number of players.
  const double s = able ? Tweetline_nullnulljumpjump(tween_, 0.3, "", 0.95, 1.05) : 1.0;
  c.sprite(sprite, 0, x, y, s, s, 0, engine::colours::white, requestAlpha());
  c.text("Начать игру", x, y - 4,
         textStyle(engine::Font::Large, kMenuInk, engine::HAlign::Center, 0.8 * s));
}

// ---------------------------------------------------------------- accept, refuse

void Dominoes_Online_Matchmaking_Accept::onCreate() {
  depth = 100;
  sprite = "Online_button_accept";
  confirmation = true;
}

void Dominoes_Online_Matchmaking_Refuse::onCreate() {
  depth = 100;
  sprite = "Online_button_refuse";
  confirmation = false;
}

// Same fallback as the start button's, 180 by 180 around the centre.
engine::Rect Dominoes_Online_Matchmaking_Answer::box() const {
  const engine::Rect b = bounds();
  return b.w > 0 ? b : engine::Rect{x - 90, y - 90, 180, 180};
}

void Dominoes_Online_Matchmaking_Answer::onStepEnd() {
  if (request != engine::kNone || !alive()) return;
  engine::Game& g = game();
  if (!pressedNoPopup(g, box())) return;
  // Marked before the answer goes out, so that statusChanged does not explain the failed start to
  // the very player who refused it.
  if (!confirmation)
    if (auto* ctl = roomController(g)) ctl->refusedHere = true;
  request = onlineRoom_confirmation(g, confirmation);
  Sound_Adapter_play(g, ui::Cue_click, 100);
}

void Dominoes_Online_Matchmaking_Answer::onDrawGui(engine::Canvas& c) {
  const double s = confirmation ? Tweetline_nullnulljumpjump(tween_, 0.3, "", 0.9, 1.05) : 1.0;
  c.sprite(sprite, 0, x, y, s, s, 0, engine::colours::white, requestAlpha());
  const char* word = confirmation ? "Принять" : "Отказаться";
  c.text(word, x, y + 125,
         textStyle(engine::Font::Normal, kMenuCream, engine::HAlign::Center, 0.8));
}

// ---------------------------------------------------------------- privacy

void Dominoes_Online_Matchmaking_Private::onCreate() {
  depth = 100;
  sprite = "Online_private";
}

void Dominoes_Online_Matchmaking_Private::onStepEnd() {
  engine::Game& g = game();
  auto* ctl = roomController(g);
  if (!ctl || !pressedNoPopup(g, bounds())) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  // Sends the opposite of the controller's present value and changes nothing here. The picture is
  // drawn from that same value, so it turns only when the controller's does.
  onlineRoom_setPrivate(g, !ctl->private_);
}

void Dominoes_Online_Matchmaking_Private::onDrawGui(engine::Canvas& c) {
  auto* ctl = roomController(game());
  c.sprite(sprite, ctl && ctl->private_ ? 1 : 0, x, y, scaleX, scaleY);
}

// ---------------------------------------------------------------- exit

void Dominoes_Online_Matchmaking_Exit::onCreate() {
  RoomBack_gui::onCreate();
  // Set after the base's onCreate so that this destination is the one that stands.
  target = "Online";
}

void Dominoes_Online_Matchmaking_Exit::onStepEnd() {
  engine::Game& g = game();
  const bool back = g.input().backPressed();
  // The back key passes without the popup and touch tests; a tap must be new, on the button and
  // with no popup open.
  if (!back && (g.input().downs().empty() || Popup_isOn(g) || !touched())) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  // Both ways out tell the room; the key's way goes through the controller's removal.
  if (!back) {
    onlineRoom_exit(g);
    // The exit has been sent by now, and the flag tells each controller's removal not to send
    // another. The request itself survives the change of screen because the transport is
    // persistent.
    for (auto* c : g.all<RealTime_OnlineRoom_controller>()) c->exitSent = true;
  }
  g.goTo(target);
}
