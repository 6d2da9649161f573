/*
 * Keeps a public room open in the background during a match against the computer, passing control
 * between two objects. The request asks for a room and retries until a usable code arrives, then
 * stores that code in an intent, creates the watcher and removes itself. The watcher reacts to
 * room events: another player's join moves this player to the room screen, and a vanished room
 * starts a new request. leaving_ marks a watcher that is on its way out, and exitSent is set
 * whenever the player is to stay in the room.
 */
#include "online/room_watcher.h"

#include "log/log.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "profile/profile_record.h"
#include "table/controller.h"
#include "table/match_store.h"
#include "ui/sound_adapter.h"

bool OnlineRoom_watchedScreen(const std::string& screen) {
  return screen == "vsCPU_select" || screen == "vsCPU_game";
}

// ---------------------------------------------------------------- request

void Dominoes_Online_Matchmaking_waiting_request::onCreate() {
  persistent = true;  // the answer may come after the table has opened
  send();
}

void Dominoes_Online_Matchmaking_waiting_request::send() {
  std::string nickname = Profile_nickname();
  if (nickname.empty()) nickname = "Анонимный";
  request = onlineRoom_create(game(), nickname, false,
                              {{"rules", rules::toInt(vsCPU_rules)}, {"maxPlayers", 4}});
}

void Dominoes_Online_Matchmaking_waiting_request::onStep() {
  // Ends the retries too: once neither watched screen is shown, no room is wanted.
  if (!OnlineRoom_watchedScreen(game().screen())) destroy();
}

void Dominoes_Online_Matchmaking_waiting_request::onAlarm(int i) {
  // An alarm that fires while a request is still open sends nothing, so two creations never
  // overlap.
  if (i == 0 && request == engine::kNone) send();
}

void Dominoes_Online_Matchmaking_waiting_request::failed(const engine::AsyncEvent& e) {
  // The delay is counted in steps, 30 to the second: a delay of 90 is logged as 3 s.
  const int delay = backoff.fail();
  logging::warning("Dominoes_Online_Matchmaking_waiting_request",
                   std::string("no room (HTTP ") + std::to_string(e.httpStatus) + "); again in " +
                       std::to_string(delay / 30) + " s");
  alarm[0] = delay;
}

void Dominoes_Online_Matchmaking_waiting_request::succeeded(const nlohmann::ordered_json& answer) {
  const std::string code =
      answer.is_object() && answer.contains("roomID") && answer["roomID"].is_string()
          ? OnlineRoom_code(answer["roomID"].get<std::string>())
          : "";
  // An answer without a text roomID, or with one that yields no code, takes the same retry path as
  // a failed request.
  if (code.empty()) return failed({});
  engine::Game& g = game();
  // Older intents and watchers are removed before their successors are made, and the intent has
  // its code before the new watcher's onCreate runs.
  g.destroyAll<RealTime_OnlineRoom_intent>();
  g.create<RealTime_OnlineRoom_intent>().roomID = code;
  g.destroyAll<Dominoes_Online_Matchmaking_waiting>();
  g.create<Dominoes_Online_Matchmaking_waiting>();
  destroy();
}

// ---------------------------------------------------------------- watcher

void Dominoes_Online_Matchmaking_waiting::onCreate() {
  persistent = true;
  depth = -500;
  sprite = "Online_antenna";
  RealTime_OnlineRoom_controller::onCreate();
}

void Dominoes_Online_Matchmaking_waiting::onStep() {
  // leaving_ lets the part below run once; otherwise each step would set the alarm again.
  if (leaving_ || OnlineRoom_watchedScreen(game().screen())) return;
  leaving_ = true;
  // The room screen takes the room over; any other screen leaves it.
  if (game().screen() == "Online_matchmaking" && OnlineRoom_carriedRoom(game()) == roomID)
    exitSent = true;
  alarm[kLeaveAlarm] = 1;
}

void Dominoes_Online_Matchmaking_waiting::onAlarm(int i) {
  // Alarm 0 belongs to the watcher; the other alarms must reach the base controller, or its own
  // timing would stop.
  if (i == kLeaveAlarm) {
    destroy();
    return;
  }
  RealTime_OnlineRoom_controller::onAlarm(i);
}

engine::Rect Dominoes_Online_Matchmaking_waiting::box() const {
  engine::Game& g = game();
  const engine::SpriteInfo* info = g.sprites().info(sprite);
  // A square with the sprite's width as its side. Without sprite info the width counts as 400,
  // which gives 400 * 0.25 = 100.
  const double s = (info ? info->width : 400) * kScale;
  return {x - s / 2, y - s / 2, s, s};
}

void Dominoes_Online_Matchmaking_waiting::onStepEnd() {
  engine::Game& g = game();
  // Between the back and the sound buttons, on their line: a tap meant for
  // one of them never reaches this one too.
  x = g.guiWidth() / 2;
  if (const Dominoes_controller* ctl = Dominoes_ctrl(g)) y = ctl->bottom_playersInfo;
  if (leaving_ || g.screen() != "vsCPU_game") return;
  // Taps are ignored while a popup is open, so a second question cannot be stacked on the first.
  if (g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  g.create<Dominoes_Online_Matchmaking_waiting_popup_jump>();
}

void Dominoes_Online_Matchmaking_waiting::onDrawGui(engine::Canvas& c) {
  if (leaving_ || game().screen() != "vsCPU_game") return;
  c.sprite(sprite, 0, x, y, kScale, kScale);
}

void Dominoes_Online_Matchmaking_waiting::goToRoom() {
  // Set before the screen changes, so that this watcher's removal does not take the player out of
  // the room.
  exitSent = true;
  OnlineRoom_goTo(game(), roomID, "Online_matchmaking");
}

void Dominoes_Online_Matchmaking_waiting::playerJoined() {
  // var_change holds the uid of the player who joined; this player's own arrival must not count as
  // being found.
  if (leaving_ || var_change.empty() || var_change == myUid) return;
  engine::Game& g = game();
  g.create<Dominoes_Online_Matchmaking_waiting_popup_found>().carry();
  goToRoom();
}

void Dominoes_Online_Matchmaking_waiting::roomMissing() {
  // The room expired under a long match: make another one and stay findable.
  logging::warning("Dominoes_Online_Matchmaking_waiting",
                   std::string("room ") + roomID + " is gone; making a new one");
  // Turns off the step, tap, drawing and join handlers for whatever remains of this object's life.
  leaving_ = true;
  destroy();
  game().create<Dominoes_Online_Matchmaking_waiting_request>();
}

// ---------------------------------------------------------------- popups

void Dominoes_Online_Matchmaking_waiting_popup_found::onCreate() {
  panel = "popup_panel_small";
  Popup_ok::onCreate();
  title = "Онлайн игра!";
  text = "Онлайн-игрок нашел вас";
}

void Dominoes_Online_Matchmaking_waiting_popup_found::onDrawGui(engine::Canvas& c) {
  Popup_ok::onDrawGui(c);
  // Places the antenna 90 in from the panel's right edge and 80 below its top.
  c.sprite("Online_antenna", 0, x + panelWidth() / 2 - 90, y - panelHeight() / 2 + 80, 0.25, 0.25);
}

void Dominoes_Online_Matchmaking_waiting_popup_jump::onCreate() {
  Popup_askSmall::onCreate();
  title = "Онлайн";
  text = "Выйти из матча?\nПерейти в зал ожидания\n";
}

void Dominoes_Online_Matchmaking_waiting_popup_jump::onUser(int n) {
  if (n != 0) return;
  // The watcher may have gone while the question was open; then the answer does nothing.
  if (auto* w = game().first<Dominoes_Online_Matchmaking_waiting>()) w->goToRoom();
}
