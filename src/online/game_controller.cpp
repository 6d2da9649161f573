#include "online/game_controller.h"

#include <algorithm>

#include "backend/firebase.h"
#include "config/settings.h"
#include "log/log.h"
#include "online/game_room_id.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "profile/player_card_remote.h"
#include "profile/profile_record.h"
#include "rules/game_doc.h"
#include "table/boneyard.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/end_popups.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"

using nlohmann::json;

namespace {

constexpr int kHeartbeatAlarm = 0;
constexpr int kPassAlarm = 1;
constexpr int kReadAlarm = 2;
constexpr int kRetryWriteAlarm = 3;
// A heartbeat whose answer is this late no longer holds the next one back.
constexpr long long kHeartbeatStaleFrames = 150;

const json kServerTime = {{".sv", "timestamp"}};

std::optional<long long> timeOf(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  return std::nullopt;
}

// "players" of a record as uid -> heartbeat; entries that are no uid or no time are skipped.
std::map<std::string, long long> playersOf(const json& record) {
  std::map<std::string, long long> out;
  auto it = record.find("players");
  if (it == record.end() || !it->is_object()) return out;
  for (auto p = it->begin(); p != it->end(); ++p) {
    if (!PlayerProfile_validUid(p.key())) continue;
    out[p.key()] = timeOf(p.value()).value_or(0);
  }
  return out;
}

const json& dataOf(const json& record) {
  static const json empty = json::object();
  auto it = record.find("data");
  return it != record.end() && it->is_object() ? *it : empty;
}

// A popup that tells why the table was left and goes with the player to the next screen.
void message(engine::Game& g, const std::string& title, const std::string& text) {
  Popup_ok& p = g.create<Popup_ok>();
  p.panel = "popup_panel_small";
  p.title = title;
  p.text = text;
  p.carry();
}

}  // namespace

// ---------------------------------------------------------------- start

std::string RealTime_OnlineRoom_game::roomRef(const std::string& child) const {
  if (child.empty()) return Firebase_ref("Matchmaking", "GameRooms", roomID);
  return Firebase_ref("Matchmaking", "GameRooms", roomID, child);
}

void RealTime_OnlineRoom_game::onCreate() {
  engine::Game& g = game();
  depth = -40;
  myUid = localUid();
  if (roomID.empty()) roomID = OnlineRoom_carriedRoom(g);
  roomID = Dominoes_Online_roomID(roomID);
  if (roomID.empty() || !PlayerProfile_validUid(myUid)) {
    logging::error("Dominoes_Online_Game_controller",
                   (myUid.empty() ? "not signed in" : "no room to play in"));
    leave(End::BadRoom, "Error", kOnlineRoomGoneText, "Online");
    return;
  }
  myTimestamp_ref = Firebase_ref("Matchmaking", "GameRooms", roomID, "players", myUid);
  limit_ms_moveTime = config::settingNumber("ONLINE_MOVE_TIME_MS", limit_ms_moveTime, 1, 3600000);
  limit_ms_jumpTurn = config::settingNumber("ONLINE_JUMP_TURN_MS", limit_ms_jumpTurn, 1, 3600000);
  limit_ms_dropPlayer =
      config::settingNumber("ONLINE_DROP_PLAYER_MS", limit_ms_dropPlayer, 1, 3600000);
  // At least a frame apart, however short the setting.
  heartbeatFrames = std::max(
      1,
      int(double(config::settingNumber("ONLINE_HEARTBEAT_MS", 1000, 1, 60000)) / kFrameMs + 0.5));
  readOnce();
  alarm[kHeartbeatAlarm] = 1;
}

void RealTime_OnlineRoom_game::readOnce() {
  request_match_once = readRoom();
}

std::string RealTime_OnlineRoom_game::localUid() const {
  return PlayerProfile_signedInUid();
}
int RealTime_OnlineRoom_game::readRoom() {
  return Firebase_RealTime_Node_read_once(roomRef());
}
int RealTime_OnlineRoom_game::listenRoom() {
  return Firebase_RealTime_Node_read(roomRef());
}
void RealTime_OnlineRoom_game::stopListening(int handle) {
  Firebase_RealTime_Listener_remove(handle);
}
int RealTime_OnlineRoom_game::beat() {
  return Firebase_RealTime_Timestamp_set(myTimestamp_ref);
}
int RealTime_OnlineRoom_game::writeData(const std::string& json) {
  return Firebase_RealTime_Node_set(roomRef("data"), json);
}
void RealTime_OnlineRoom_game::deleteRoom() {
  Firebase_RealTime_Reference_delete(roomRef());
}
void RealTime_OnlineRoom_game::sendJump(const std::string& newPlayerTurn) {
  onlineRoom_game_jumpTurn(game(), newPlayerTurn);
}
void RealTime_OnlineRoom_game::sendDrop(const std::string& player) {
  onlineRoom_game_dropPlayer(game(), player);
}
void RealTime_OnlineRoom_game::sendExit() {
  // Sent directly: while this controller is being removed the table functions no longer find it.
  onlineRoom_send(game(), "onlineRoom_game_exit", nlohmann::ordered_json{{"roomID", roomID}});
}

void RealTime_OnlineRoom_game::heartbeat() {
  const long long now = game().frameCount();
  // One on its way holds the next back, unless its answer is long overdue.
  if (heartbeatRequest_ != engine::kNone && now - heartbeatSentAt_ < kHeartbeatStaleFrames) return;
  heartbeatRequest_ = beat();
  heartbeatSentAt_ = now;
}

void RealTime_OnlineRoom_game::onAlarm(int i) {
  if (ended != End::None) return;
  switch (i) {
    case kHeartbeatAlarm:
      // On through the winner and points popups: the room service keeps the
      // follow-up room for as long as it sees this player in the finished room.
      if (!roomLost_) heartbeat();
      alarm[kHeartbeatAlarm] = heartbeatFrames;
      break;
    case kPassAlarm:
      if (playerTurn == myUid && !matchOver_) {
        passTurn();
        alarm[kPassAlarm] = kPassFrames;
      }
      break;
    case kReadAlarm:
      readOnce();
      break;
    case kRetryWriteAlarm: {
      // Only while the room still holds the document the write answered.
      if (playerTurn != myUid || timestamp != retry_.since) break;
      if (retryResync_) {
        // The room refused the write: show the room's document again, so the turn starts anew.
        apply(dataOf(matchData));
      } else {
        const int h = writeData(retry_.json);
        writes_[h] = retry_;
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------- answers

void RealTime_OnlineRoom_game::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Backend || ended != End::None) return;
  const int id = e.id;
  if (id == engine::kNone) return;
  const std::string event = e.data.value("event", "");
  const bool answered = e.data.contains("exists");

  if (id == heartbeatRequest_) {
    heartbeatRequest_ = engine::kNone;
    return;
  }
  if (auto w = writes_.find(id); w != writes_.end()) {
    Write sent = w->second;
    writes_.erase(w);
    if (answered) {
      moveSender_.written();
      return;
    }
    // Not written. For a passing reason: the same document again after a pause,
    // the tile staying where the player put it. Refused: the room's own document again.
    const OnlineMove_sender::Next next = moveSender_.failed(e.httpStatus, e.headers);
    logging::error("Dominoes_Online_Game_controller",
                   std::string("the move was not written (HTTP ") + std::to_string(e.httpStatus) +
                       "): " + e.data.value("error", "no answer") +
                       (next.resend ? "; sent again" : "; refused"));
    retry_ = sent;
    retryResync_ = !next.resend;
    // A refused pass needs nothing: the pass timer tries again while the turn is held.
    if (retryResync_ && sent.pass) return;
    alarm[kRetryWriteAlarm] = next.resend ? next.delayFrames : 1;
    return;
  }
  if (id == request_match_once && event == "RealTime_Node_read_once") {
    request_match_once = engine::kNone;
    if (!answered) {
      if (e.httpStatus == 401 || e.httpStatus == 403) {
        // The room keeps its match from anyone who is not one of its players.
        leave(End::NotInvited, "Error", kOnlineNotInvitedText, "Online");
        return;
      }
      alarm[kReadAlarm] = readBackoff_.fail();
      return;
    }
    const json record = json::parse(e.data.value("value", "null"), nullptr, false);
    if (e.data.value("exists", 0) != 1 || !record.is_object()) {
      leave(End::RoomGone, "Error", kOnlineRoomGoneText, "Online");
      return;
    }
    firstRecord(record);
    return;
  }
  if (id == request_match && event == "RealTime_Node_read") {
    if (!answered) {
      request_match = engine::kNone;
      // After the end the room is free to go: nothing is lost.
      if (matchOver_ || hasFollowUp_) return lostAfterEnd("can no longer be read");
      // The room no longer lets this player read it: the match went on without it.
      leave(End::Dropped, kOnlineDroppedTitle, kOnlineDroppedText, "Online");
      return;
    }
    const json record = json::parse(e.data.value("value", "null"), nullptr, false);
    if (e.data.value("exists", 0) != 1 || !record.is_object()) {
      if (matchOver_ || hasFollowUp_) return lostAfterEnd("is gone");
      leave(End::RoomGone, kOnlineDroppedTitle, kOnlineRoomGoneText, "Online");
      return;
    }
    recordStep(record);
  }
}

void RealTime_OnlineRoom_game::firstRecord(const json& record) {
  engine::Game& g = game();
  const std::map<std::string, long long> present = playersOf(record);
  if (!present.count(myUid)) {
    leave(End::NotInvited, "Error", kOnlineNotInvitedText, "Online");
    return;
  }
  const json& data = dataOf(record);
  if (data.contains("newRoomID")) {
    // The match is already over: straight on to its follow-up room.
    matchData = record;
    follow(data["newRoomID"].is_string() ? data["newRoomID"].get<std::string>() : "");
    return;
  }
  auto doc = rules::parseGameDoc(data);
  std::string why = doc ? Dominoes_validate(*doc) : doc.error();
  if (why.empty() && doc->table.seatOf(myUid) < 0) why = "this player has no seat";
  if (!why.empty()) {
    logging::error("Dominoes_Online_Game_controller",
                   std::string("the match cannot be opened: ") + why);
    leave(End::BadRoom, "Error", kOnlineRoomGoneText, "Online");
    return;
  }
  request_match = listenRoom();
  matchData = record;
  recordStep(record);
  intent_create(g).json = data.dump();
  Dominoes_controller& ctl = g.create<Dominoes_controller>();
  tableBuilt_ = true;
  players_order.clear();
  for (const rules::Seat& s : doc->table.seats) players_order.push_back(s.uid);
  g.createAt<Dominoes_Online_Game_exit>(100, ctl.bottom_playersInfo);
  timesStep();
  firstRead = false;
}

// ---------------------------------------------------------------- the record

void RealTime_OnlineRoom_game::recordStep(const json& record) {
  const bool first = firstRead;
  matchData = record;
  const json& data = dataOf(record);
  boneyard.clear();
  if (auto b = record.find("boneyard"); b != record.end() && b->is_array())
    for (const json& code : *b)
      if (code.is_string()) boneyard.push_back(code.get<std::string>());

  const std::string turn = data.value("playerTurn", "");
  if (turn != playerTurn) {
    alarm[kPassAlarm] = -1;
    playerTurn = turn;
    turnUid = turn;
  }
  if (auto it = data.find("timestamp"); it != data.end()) {
    if (const auto ts = timeOf(*it); ts && ts != timestamp) {
      timestamp = ts;
      timestamp_ref = double(*ts);
      if (!first) updateStep(data);
      if (ended != End::None) return;
    }
  }
  const std::map<std::string, long long> now = playersOf(record);
  if (!first) {
    if (!now.count(myUid)) {
      if (matchOver_ || hasFollowUp_) return lostAfterEnd("no longer holds this player");
      // Dropped by the others (or gone by another way): this client lost its match.
      leave(End::Dropped, kOnlineDroppedTitle, kOnlineDroppedText, "Online");
      return;
    }
    for (const auto& [uid, t] : std::map<std::string, long long>(players)) {
      (void)t;
      if (now.count(uid)) continue;
      var_change = uid;
      leaveStep(uid);
      if (ended != End::None) return;
    }
  }
  players = now;
  timesStep();
  requestsStep();
}

void RealTime_OnlineRoom_game::updateStep(const json& data) {
  if (auto it = data.find("newRoomID"); it != data.end()) {
    // The match's end plays out here first: the count, the winner popup until
    // the player has dismissed it.
    followUpTo_ = it->is_string() ? it->get<std::string>() : "";
    hasFollowUp_ = true;
    if (!endOnShow()) follow(followUpTo_);
    return;
  }
  if (isOwnEcho(data)) return;
  receive(data);
}

bool RealTime_OnlineRoom_game::isOwnEcho(const json& data) const {
  const json& inner = dataOf(data);
  auto lm = inner.find("lastMove");
  if (lm == inner.end() || !lm->is_object() || lm->value("player_uid", "") != myUid) return false;
  if (!pending_.empty()) return false;
  const Dominoes_controller* ctl = Dominoes_ctrl(game());
  if (!ctl) return false;
  // The document as this client applied it; anything else the room holds is shown.
  auto doc = rules::parseGameDoc(data);
  if (!doc) return false;
  rules::GameDoc mine = ctl->applied;
  mine.timestamp = doc->timestamp;
  return rules::toJson(mine) == rules::toJson(*doc);
}

void RealTime_OnlineRoom_game::leaveStep(const std::string& uid) {
  if (uid == myUid || matchOver_) return;
  logging::info("Dominoes_Online_Game_controller", uid + " left the match");
  if (players.size() <= 2) {
    // Everyone else is gone: the match is won, and this last player removes the room.
    logging::info("Dominoes_Online_Game_controller", "all players left");
    deleteRoom();
    exitSent = true;
    leave(End::Alone, kOnlineWonTitle, kOnlineAllLeftText, "Online");
    return;
  }
  if (uid == playerTurn) requestOnce("jump:" + uid, false, onlineRoom_nextTurn());
}

void RealTime_OnlineRoom_game::timesStep() {
  long long newest = 0;
  for (const auto& [uid, t] : players) newest = std::max(newest, t);
  if (timestamp) newest = std::max(newest, *timestamp);
  newestBeat_ = std::max(newestBeat_, newest);
  // Heartbeats carry the server's time: the estimate never runs behind the newest.
  if (newest > 0 && (!timestamp_ref || *timestamp_ref < double(newest)))
    timestamp_ref = double(newest);
  for (Dominoes_player* p : game().all<Dominoes_player>()) {
    auto* online = dynamic_cast<Dominoes_player_online*>(p);
    if (!online) continue;
    if (auto it = players.find(p->uid); it != players.end()) online->timestamp = double(it->second);
    if (newest > 0) online->timestamp_ref = double(newest);
  }
}

void RealTime_OnlineRoom_game::requestsStep() {
  auto mine = players.find(myUid);
  if (mine == players.end() || matchOver_ || !tableBuilt_) return;
  const long long me = mine->second;
  // Only a heartbeat older than this player's counts: a client that lags itself
  // must not ask for the others to go.
  if (!playerTurn.empty() && playerTurn != myUid) {
    auto holder = players.find(playerTurn);
    if (holder == players.end() || me - holder->second > limit_ms_jumpTurn)
      requestOnce("jump:" + playerTurn, false, onlineRoom_nextTurn());
  }
  for (const auto& [uid, t] : players)
    if (uid != myUid && me - t > limit_ms_dropPlayer) requestOnce("drop:" + uid, true, uid);
}

void RealTime_OnlineRoom_game::requestOnce(const std::string& key, bool drop,
                                           const std::string& uid) {
  if (uid.empty()) return;
  const long long now = game().frameCount();
  auto it = sentAt_.find(key);
  if (it != sentAt_.end() && now - it->second < kRequestGapFrames) return;
  sentAt_[key] = now;
  if (drop)
    sendDrop(uid);
  else
    sendJump(uid);
}

std::string RealTime_OnlineRoom_game::onlineRoom_nextTurn() const {
  const std::size_t n = players_order.size();
  if (n == 0) return "";
  const auto at = std::find(players_order.begin(), players_order.end(), playerTurn);
  const std::size_t from =
      at == players_order.end() ? n - 1 : std::size_t(at - players_order.begin());
  // At most once round the seats: the search ends even when nobody is present.
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& uid = players_order[(from + k) % n];
    if (players.count(uid)) return uid;
  }
  return "";
}

// ---------------------------------------------------------------- documents

bool RealTime_OnlineRoom_game::endOnShow() const {
  return holding() || !pending_.empty() || game().first<Popup_Dominoes_winner>() != nullptr;
}

bool RealTime_OnlineRoom_game::holding() const {
  engine::Game& g = game();
  // A round's end plays out before the next deal is shown.
  return g.first<Popup_Dominoes_roundBase>() != nullptr || g.first<Game_blockedGame>() != nullptr;
}

void RealTime_OnlineRoom_game::receive(const json& data) {
  if (!pending_.empty() || holding()) {
    pending_.push_back(data);
    return;
  }
  apply(data);
}

void RealTime_OnlineRoom_game::apply(const json& data) {
  engine::Game& g = game();
  if (!Dominoes_ctrl(g)) return;
  // The room's document replaces whatever this client had begun: no draw or
  // drag of a turn that is over carries on.
  g.destroyAll<Dominoe_Boneyard>();
  Dominoes_dimHand(g);
  Dominoes_recv(g, data.dump());
}

bool RealTime_OnlineRoom_game::publish(const std::string& json) {
  return sendDocument(json, false);
}

bool RealTime_OnlineRoom_game::sendDocument(const std::string& json, bool pass) {
  if (ended != End::None || roomID.empty()) return false;
  const int h = writeData(json);
  writes_[h] = Write{json, timestamp, pass};
  return true;
}

void RealTime_OnlineRoom_game::passTurn() {
  const std::string next = onlineRoom_nextTurn();
  json data = dataOf(matchData);
  if (next.empty() || data.empty() || data.contains("newRoomID")) return;
  data["playerTurn"] = next;
  data["timestamp"] = kServerTime;
  data.erase("lastMove");
  logging::info("Dominoes_Online_Game_controller",
                std::string("the turn passes on time-out to ") + next);
  sendDocument(data.dump(), true);
}

// ---------------------------------------------------------------- every frame

void RealTime_OnlineRoom_game::onStep() {
  if (ended != End::None) return;
  engine::Game& g = game();
  if (timestamp_ref) {
    // Frames estimate the time between two heartbeats, never more: the
    // estimate stays within a moment of the newest server time seen.
    *timestamp_ref += kFrameMs;
    if (newestBeat_ > 0)
      *timestamp_ref = std::min(*timestamp_ref, double(newestBeat_) + kEstimateLeadMs);
  }
  if (!matchOver_ && g.first<Popup_Dominoes_winner>()) matchOver_ = true;
  if (!pending_.empty() && !holding()) {
    const json next = pending_.front();
    pending_.pop_front();
    apply(next);
  }
  if (hasFollowUp_ && !endOnShow()) {
    follow(followUpTo_);
    return;
  }
  if (roomLost_ && !endOnShow()) {
    leave(End::Over, "", "", "Online");
    return;
  }
  if (!tableBuilt_ || matchOver_ || alarm[kPassAlarm] > 0 || endOnShow()) return;
  if (timestamp && timestamp_ref && playerTurn == myUid &&
      *timestamp_ref - double(*timestamp) > double(limit_ms_moveTime)) {
    passTurn();
    alarm[kPassAlarm] = kPassFrames;
  }
}

std::optional<double> RealTime_OnlineRoom_game::turnLeft() const {
  if (!timestamp || !timestamp_ref) return std::nullopt;
  const double used = *timestamp_ref - double(*timestamp);
  return std::clamp((double(limit_ms_moveTime) - used) / double(limit_ms_moveTime), 0.0, 1.0);
}

void RealTime_OnlineRoom_game::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const Dominoes_controller* ctl = Dominoes_ctrl(g);
  const auto left = turnLeft();
  if (!ctl || !left || matchOver_) return;
  const engine::SpriteInfo* info = g.sprites().info(kOnlineBar);
  // On the line of the exit and sound buttons, between them; the words above.
  const double cx = g.guiWidth() / 2, top = ctl->bottom_playersInfo - (info ? info->height / 2 : 0);
  engine::TextStyle st;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Bottom;
  c.text(kOnlineTurnTimeText, cx, top - 20, st);
  if (*left <= 0 || !info) return;
  const double x0 = cx - 110;
  c.clip({x0, top, info->width * *left, info->height});
  c.sprite(kOnlineBar, 0, x0, top);
  c.noClip();
}

// ---------------------------------------------------------------- ways out

void RealTime_OnlineRoom_game::follow(const std::string& id) {
  const std::string room = Dominoes_Online_roomID(id);
  if (room.empty()) {
    logging::error("Dominoes_Online_Game_controller", "the follow-up room's id does not read");
    leave(End::RoomGone, "", "", "Online");
    return;
  }
  followedTo = room;
  leave(End::FollowUp, "", "", "Online_matchmaking", room);
}

void RealTime_OnlineRoom_game::lostAfterEnd(const char* why) {
  if (roomLost_) return;
  logging::error("Dominoes_Online_Game_controller",
                 std::string("the finished match's room ") + why);
  roomLost_ = true;
  if (request_match != engine::kNone) stopListening(request_match);
  request_match = engine::kNone;
  // Nobody left to tell: the room has gone or let this player go.
  exitSent = true;
}

void RealTime_OnlineRoom_game::leave(End why, const std::string& title, const std::string& text,
                                     const std::string& screen, const std::string& room) {
  if (ended != End::None) return;
  engine::Game& g = game();
  ended = why;
  // The room already knows: it removed this player, or it is gone.
  if (why == End::Dropped || why == End::RoomGone || why == End::NotInvited || why == End::BadRoom)
    exitSent = true;
  if (why == End::Dropped || why == End::RoomGone)
    logging::error("Dominoes_Online_Game_controller",
                   std::string("the match is lost: ") +
                       (why == End::Dropped ? "disconnected" : "the room is gone"));
  if (request_match != engine::kNone) stopListening(request_match);
  request_match = engine::kNone;
  for (int i = 0; i < engine::Entity::kAlarms; ++i) alarm[std::size_t(i)] = -1;
  if (!title.empty()) message(g, title, text);
  OnlineRoom_goTo(g, room, screen);
}

void RealTime_OnlineRoom_game::onDestroy() {
  if (request_match != engine::kNone) stopListening(request_match);
  request_match = engine::kNone;
  // Every way out (the back key, a change of screen, quitting) tells the room.
  exitOnce();
  if (ended == End::None) ended = End::Exit;
}

void RealTime_OnlineRoom_game::exitOnce() {
  if (exitSent || roomID.empty()) return;
  exitSent = true;
  sendExit();
}

void RealTime_OnlineRoom_game::followUp() {
  if (followUpAsked || ended != End::None) return;
  followUpAsked = true;
  engine::Game& g = game();
  Dominoes_Online_winner_creating& c = g.create<Dominoes_Online_winner_creating>();
  c.roomID = roomID;
  if (const Dominoes_controller* ctl = Dominoes_ctrl(g)) c.rules = ctl->rules;
}

// ---------------------------------------------------------------- exit button

void Dominoes_Online_Game_exit::onCreate() {
  RoomBack_gui::onCreate();
  target = "Online";
}

void Dominoes_Online_Game_exit::onStepEnd() {
  engine::Game& g = game();
  const bool back = g.input().backPressed();
  if (!back && (g.input().downs().empty() || Popup_isOn(g) || !touched())) return;
  Sound_Adapter_play(g, ui::Cue_click, 100);
  // The button sends the exit itself; the key's way goes through the controller's removal.
  if (!back)
    if (auto* c = g.first<RealTime_OnlineRoom_game>()) c->exitOnce();
  g.goTo(target);
}

// ---------------------------------------------------------------- follow-up room

void Dominoes_Online_winner_creating::onCreate() {
  persistent = false;
  visible = false;
  alarm[0] = 1;  // once the creator has set the room and the rules
}

void Dominoes_Online_winner_creating::onAlarm(int i) {
  if (i == 0) create();
}

void Dominoes_Online_winner_creating::create() {
  request = onlineRoom_create(game(), Profile_nickname(), false,
                              json{{"rules", rules::toInt(rules)}, {"maxPlayers", 4}});
}

void Dominoes_Online_winner_creating::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Http || e.id != request || request == engine::kNone)
    return;
  request = engine::kNone;
  if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200) {
    const json answer = json::parse(e.body, nullptr, false);
    const std::string id =
        answer.is_object() && answer.contains("roomID") && answer["roomID"].is_string()
            ? Dominoes_Online_roomID(answer["roomID"].get<std::string>())
            : "";
    if (!id.empty()) {
      newRoomID = id;
      // Replaces the finished document: every client, this one too, follows it.
      Firebase_RealTime_Node_set(Firebase_ref("Matchmaking", "GameRooms", roomID, "data"),
                                 json{{"timestamp", kServerTime}, {"newRoomID", id}}.dump());
      destroy();
      return;
    }
  }
  logging::warning("Dominoes_Online_winner_creating",
                   std::string("the follow-up room was not made (HTTP ") +
                       std::to_string(e.httpStatus) + "), trying again");
  alarm[0] = backoff_.fail();
}
