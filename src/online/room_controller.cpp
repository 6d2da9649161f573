/*
 * Keeps a local copy of one room's record and raises virtual events where a newly polled record
 * differs from it. A poll notes its request id and arms a watchdog alarm; onAsync claims the
 * answer by that id, sets the next alarm and hands the record to compare, which updates the copy.
 * The exit path and the missing-room path share exitSent, so destruction sends no second exit.
 */
#include "online/room_controller.h"

#include <algorithm>
#include <chrono>

#include "backend/firebase.h"
#include "backend/service.h"
#include "log/log.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "profile/player_card_remote.h"

using nlohmann::ordered_json;

namespace {

// The result refers into J or to the shared empty object, so J must outlive it.
const ordered_json& objectOrEmpty(const ordered_json& j, const char* key) {
  static const ordered_json empty = ordered_json::object();
  if (!j.is_object()) return empty;
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

}  // namespace

int OnlineRoom_sendFor(RealTime_OnlineRoom_controller& c, const std::string& function,
                       ordered_json fields) {
  ordered_json f = ordered_json::object();
  f["roomID"] = c.roomID;
  // Copied last, so a caller's own roomID field would replace the controller's.
  for (auto it = fields.begin(); it != fields.end(); ++it) f[it.key()] = it.value();
  const int h = onlineRoom_send(c.game(), function, std::move(f));
  c.requests.push_back(h);
  return h;
}

void OnlineRoom_exitFor(RealTime_OnlineRoom_controller& c) {
  if (c.exitSent || c.roomID.empty()) return;
  // Set before sending, so the call from onDestroy after an earlier exit does nothing.
  c.exitSent = true;
  engine::Game& g = c.game();
  if (!g.quitting()) {
    OnlineRoom_sendFor(c, "onlineRoom_exit");
    return;
  }
  // The frame loop is ending: nothing would poll the request out, so do it here
  // for a short while (the room drops an unseen viewer after 10 s anyway).
  const int h = Firebase_Functions_Call(
      "onlineRoom_exit",
      onlineRoom_body(Firebase_Auth_getIdTokenLocal(), ordered_json{{"roomID", c.roomID}}));
  auto& service = backend::Service::instance();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  bool answered = false;
  // Ends on a completed or failed answer to this request, or at the deadline. Events of other
  // requests polled meanwhile are dropped with the local queue.
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    engine::AsyncQueue q;
    service.poll(q);
    for (const auto& e : q.take())
      if (e.id == h && e.status != engine::AsyncStatus::Progress) answered = true;
    if (!answered) service.wait(20);
  }
}

void RealTime_OnlineRoom_controller::onCreate() {
  myUid = PlayerProfile_signedInUid();
  if (roomID.empty()) roomID = OnlineRoom_carriedRoom(game());
  if (!roomID.empty()) poll();
}

void RealTime_OnlineRoom_controller::onDestroy() {
  OnlineRoom_exitFor(*this);
}

// The clamp comes first because the conversion's result is dereferenced unchecked: a stored 7 is
// read as 2.
rules::Variant RealTime_OnlineRoom_controller::rules() const {
  auto it = matchInitData.find("rules");
  return it != matchInitData.end() && it->is_number_integer()
             ? *rules::variantFromInt(std::clamp(it->get<int>(), 0, 2))
             : rules::Variant::Draw;
}

int RealTime_OnlineRoom_controller::maxPlayers() const {
  auto it = matchInitData.find("maxPlayers");
  return it != matchInitData.end() && it->is_number_integer() ? std::clamp(it->get<int>(), 2, 4)
                                                              : 4;
}

void RealTime_OnlineRoom_controller::poll() {
  // Cancels a scheduled poll, so a direct call does not leave a second one behind it.
  alarm[kPollAlarm] = -1;
  viewerRequests_.push_back(OnlineRoom_sendFor(*this, "onlineRoom_viewer"));
  alarm[kWatchdogAlarm] = kViewerWatchdog;
}

void RealTime_OnlineRoom_controller::onAlarm(int i) {
  if (i == kPollAlarm) {
    poll();
  } else if (i == kWatchdogAlarm) {
    logging::warning("OnlineRoom",
                     std::string("no answer from room ") + roomID + " for 5 s; asking again");
    poll();
  }
}

void RealTime_OnlineRoom_controller::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Http || e.status == engine::AsyncStatus::Progress) return;
  auto it = std::find(requests.begin(), requests.end(), e.id);
  if (it == requests.end()) return;
  requests.erase(it);
  auto v = std::find(viewerRequests_.begin(), viewerRequests_.end(), e.id);
  // A late answer to a poll the watchdog has already repeated is still listed and counts like any
  // other.
  const bool viewer = v != viewerRequests_.end();
  if (viewer) viewerRequests_.erase(v);
  const auto answer = ordered_json::parse(e.body, nullptr, false);
  const bool ok =
      e.status == engine::AsyncStatus::Complete && e.httpStatus == 200 && answer.is_object();
  if (viewer) {
    // Whatever came, the next poll is scheduled (and the watchdog stands down).
    alarm[kWatchdogAlarm] = -1;
    if (ok) {
      backoff.succeed();
      alarm[kPollAlarm] = viewer_delay;
    } else {
      // Failures in a row wait 30, 60, 120, 240, 480, 960 and then 1800 frames.
      alarm[kPollAlarm] = std::max(1, backoff.fail());
    }
  }
  if (!ok || answer.value("event", "") != "OnlineRoom_viewer") return;
  if (auto id = answer.find("roomID"); id != answer.end() && id->is_string())
    if (const std::string code = OnlineRoom_code(id->get<std::string>()); !code.empty())
      roomID = code;
  if (answer.value("error", "") == "not_exists") {
    // The viewer branch has just scheduled the next poll; cancelling it ends the polling of this
    // room.
    alarm[kPollAlarm] = alarm[kWatchdogAlarm] = -1;
    exitSent = true;  // nothing to leave
    roomMissing();
    return;
  }
  auto room = answer.find("onlineRoom");
  if (room == answer.end() || !room->is_object()) return;
  // Runs before compare, so an override still sees the previous copy.
  roomArrived(*room);
  compare(*room);
}

void RealTime_OnlineRoom_controller::compare(const ordered_json& record) {
  const ordered_json& newConfirmed = objectOrEmpty(record, "confirmed");
  for (auto it = newConfirmed.begin(); it != newConfirmed.end() && alive(); ++it) {
    auto old = confirmed.find(it.key());
    // Only a changed value of a known uid counts; an entry seen for the first time raises nothing.
    // The old map stays until the loop ends.
    if (old != confirmed.end() && *old != it.value()) {
      var_change = it.key();
      playerConfirmed();
    }
  }
  matchInitData = objectOrEmpty(record, "matchInitData");
  confirmed = newConfirmed;

  const ordered_json& newViewers = objectOrEmpty(record, "viewers");
  for (auto it = newViewers.begin(); it != newViewers.end() && alive(); ++it) {
    if (viewers.contains(it.key())) continue;
    var_change = it.key();
    playerJoined();
  }
  // Collected first, so handlers do not run while viewers is being iterated. A copy with a and b
  // and a record with b and c raise playerJoined for c, then playerLeft for a, both before viewers
  // is replaced.
  std::vector<std::string> gone;
  for (auto it = viewers.begin(); it != viewers.end(); ++it)
    if (!newViewers.contains(it.key())) gone.push_back(it.key());
  for (const std::string& uid : gone) {
    if (!alive()) return;
    var_change = uid;
    playerLeft();
  }
  viewers = newViewers;
  if (!alive()) return;
  timesArrived();

  if (auto a = record.find("admin"); a != record.end() && a->is_object()) {
    auto uid = a->find("uid");
    if (uid != a->end() && uid->is_string() && uid->get<std::string>() != admin) {
      // Unlike viewers, this is updated before its event, so the handler reads the new value.
      admin = uid->get<std::string>();
      adminChanged();
    }
  }
  if (auto s = record.find("status");
      alive() && s != record.end() && s->is_string() && s->get<std::string>() != status) {
    status = s->get<std::string>();
    statusChanged();
  }
  if (auto n = record.find("name");
      alive() && n != record.end() && n->is_string() && n->get<std::string>() != name) {
    name = n->get<std::string>();
    nameChanged();
  }
  // The key's presence decides, not its value; a record without it turns the flag off.
  const bool priv = record.contains("private_");
  if (alive() && priv != private_) {
    private_ = priv;
    privacyChanged();
  }
}
