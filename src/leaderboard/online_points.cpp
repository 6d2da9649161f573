#include "leaderboard/online_points.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "backend/firebase.h"
#include "config/settings.h"
#include "engine/io/http.h"
#include "engine/io/protected_file.h"
#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/leaderboard_rows.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/pending_points.h"
#include "leaderboard/points_popup.h"
#include "leaderboard/score_signing.h"
#include "log/log.h"
#include "profile/player_card_remote.h"
#include "profile/profile_record.h"
#include "ui/popup.h"

namespace {

constexpr int kCheckAlarm = 0, kDailyAlarm = 1, kResendAlarm = 2, kHeldListAlarm = 3;
constexpr int kHeldListFrames = 10;  // 1/3 s, as a parked popup looks again
constexpr int kCheckFrames = 30;     // 1 s
constexpr int kMaxBackoffS = 60;
constexpr long kScoreTimeoutMs = 20000;

using json = nlohmann::json;

// Reads {"status": {"code": 1}} as 1. Any other shape, including text that did not parse, gives no
// code, so callers need no checks of their own.
std::optional<long long> codeOf(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto s = answer.find("status");
  if (s == answer.end() || !s->is_object()) return std::nullopt;
  auto c = s->find("code");
  if (c == s->end() || !c->is_number()) return std::nullopt;
  return c->get<long long>();
}

// The status message of an answer's text, "" when it has none.
std::string messageOf(const std::string& body) {
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_object()) return "";
  const json& m = answer["status"].value("message", json());
  return m.is_string() ? m.get<std::string>() : "";
}

// "userId" of a sign-in answer, when it is a whole number.
std::optional<long long> userIdOf(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto u = answer.find("userId");
  if (u == answer.end() || !u->is_number()) return std::nullopt;
  const double v = u->get<double>();
  // JSON may write a whole number as 12.0, which passes as 12; 12.5 does not survive the round
  // trip and is refused.
  if (v != static_cast<double>(static_cast<long long>(v))) return std::nullopt;
  return static_cast<long long>(v);
}

// "timestamp" of a server_timestamp answer, in ms since 1970.
std::optional<std::int64_t> timestampOf(const engine::AsyncEvent& e) {
  if (e.status != engine::AsyncStatus::Complete || e.httpStatus != 200) return std::nullopt;
  const json answer = json::parse(e.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("timestamp") || !answer["timestamp"].is_number())
    return std::nullopt;
  return static_cast<std::int64_t>(answer["timestamp"].get<double>());
}

}  // namespace

OnlinePoints_controller* OnlinePoints(engine::Game& g) {
  return g.first<OnlinePoints_controller>();
}

void Leaderboard_addScore(engine::Game& g, int points, const std::string& kind,
                          const std::string& roomID, bool popupOnAccept) {
  if (OnlinePoints_controller* c = OnlinePoints(g))
    c->Leaderboard_addScore(points, kind, roomID, popupOnAccept);
}

void Leaderboard_getTopScore(engine::Game& g, const std::string& period,
                             const std::string& location) {
  if (OnlinePoints_controller* c = OnlinePoints(g)) c->Leaderboard_getTopScore(period, location);
}

void Leaderboard_errorPopup(engine::Game& g, const std::string& title, const std::string& text) {
  Popup_ok& p = g.create<Popup_ok>();
  p.panel = "popup_panel_small";
  p.title = title;
  p.text = text;
}

// ---------------------------------------------------------------- the controller

void OnlinePoints_controller::onCreate() {
  persistent = true;
  visible = false;
  if (auto stored = engine::readProtectedMap(kScoreLoginFile))
    if (auto id = userIdOf(*stored)) userId = *id;
  // Awards of an earlier run whose outcome never came go again once signed in.
  if (auto stored = engine::readProtectedMap(kAwardsOnTheirWayFile))
    if (stored->contains("awards") && (*stored)["awards"].is_array())
      for (const json& a : (*stored)["awards"])
        if (a.is_object() && a.contains("body") && a["body"].is_string() &&
            a.value("points", 0) > 0)
          unconfirmed.push_back({a["body"].get<std::string>(), a.value("points", 0),
                                 std::max(0, a.value("pending", 0)), true, false, "", ""});
  engine::Ref<OnlinePoints_controller> self(this);
  game().onScreenStart([self](const std::string& name) {
    if (OnlinePoints_controller* c = self.get()) c->screenStarted(name);
  });
  nicknameChanges_ = Profile_nicknameChanges();
  alarm[kCheckAlarm] = 1;
}

void OnlinePoints_controller::onStep() {
  if (Profile_nicknameChanges() == nicknameChanges_) return;
  nicknameChanges_ = Profile_nicknameChanges();
  nicknameChanged();
}

void OnlinePoints_controller::onAlarm(int i) {
  if (i == kCheckAlarm) signInCheck();
  if (i == kDailyAlarm) openDailyWhenAtMenu();
  if (i == kResendAlarm) resendUnconfirmed();
  if (i == kHeldListAlarm) showHeldList();
}

// Returns the request's id. Callers must keep it, since onAsync ignores an answer whose id it does
// not find.
int OnlinePoints_controller::send(const std::string& path, const std::string& body) {
  engine::HttpRequest r;
  r.method = "POST";
  r.url = config::setting("SCORE_BASE") + path;
  r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  r.body = body;
  r.timeoutMs = kScoreTimeoutMs;
  // 4 << 20 is 4194304 bytes, the largest answer accepted.
  r.maxBytes = 4u << 20;
  return engine::http().request(std::move(r));
}

void OnlinePoints_controller::signInCheck() {
  // The country is not waited for: the sign-in goes with "" and again once it arrives.
  const std::string uid = PlayerProfile_signedInUid();
  // Profile, uid and id token are all needed for the sign-in, so it looks again every second until
  // they are there. Once a sign-in is sent, only a failed answer sets this alarm again.
  if (!Profile_exists() || uid.empty() || Firebase_Auth_getIdTokenLocal().empty()) {
    alarm[kCheckAlarm] = kCheckFrames;
    return;
  }
  // The uuid carries the time and the service refuses one more than 10 minutes
  // off its clock: with the device's clock off, every sign-in would be refused.
  // So the server's time comes first, once per run.
  if (!Leaderboard_serverTimeKnown() && !clockAsked_) {
    // Stays set for the rest of the run. If the time request fails, the next pass goes on to sign
    // in instead of asking again without end.
    clockAsked_ = true;
    // Tells timestampAnswer to come back to signInCheck instead of starting the daily check.
    clockBeforeSignIn_ = true;
    askServerTime();
    return;
  }
  // Kept for the later sign-ins that only bring a new country.
  myUid = uid;
  myNickname = Profile_nickname();
  Leaderboard_logIn(myNickname, GeoLocation_country(), myUid, "");
}

void OnlinePoints_controller::Leaderboard_logIn(const std::string& userName,
                                                const std::string& location, const std::string& uid,
                                                const std::string& /*photo*/) {
  const std::string uuid = Leaderboard_getUuid();
  json body = {{"appId", appId},
               {"deviceId", uid},
               {"googleId", uid},
               {"userCity", location},
               {"userName", userName},
               {"userPhotoUrl", ""},
               {"uuid", uuid},
               {"hash", Leaderboard_getHash(uuid)},
               {"token", Firebase_Auth_getIdTokenLocal()}};
  loginCity_ = location;
  loginName_ = userName;
  loginRequest = send(kScoreLoginPath, body.dump());
}

void OnlinePoints_controller::countryArrived(const std::string& code) {
  if (code.empty() || code == userCity) return;
  if (loginRequest != engine::kNone) return;  // its answer looks again
  if (!signedIn_) return;                     // the sign-in to come reads the file itself
  Leaderboard_logIn(myNickname, code, myUid, "");
}

void OnlinePoints_controller::nicknameChanged() {
  if (loginRequest != engine::kNone) return;  // its answer looks again
  if (!signedIn_) return;                     // the sign-in to come reads the record itself
  const std::string name = Profile_nickname();
  if (name == myNickname) return;
  myNickname = name;
  const std::string country = GeoLocation_country();
  Leaderboard_logIn(myNickname, country.empty() ? userCity : country, myUid, "");
}

void OnlinePoints_controller::loginAnswer(const engine::AsyncEvent& e) {
  loginRequest = engine::kNone;
  const json answer =
      e.status == engine::AsyncStatus::Complete ? json::parse(e.body, nullptr, false) : json();
  const auto id = e.status == engine::AsyncStatus::Complete && e.httpStatus == 200
                      ? userIdOf(answer)
                      : std::nullopt;
  if (!id) {
    // Refused or not reached: again later, waiting longer each time (1 s to 60 s).
    const int wait = std::min(kMaxBackoffS, 1 << std::min(loginTries, 6));
    ++loginTries;
    logging::warning("OnlinePoints_controller",
                     std::string("sign-in ") +
                         (e.status == engine::AsyncStatus::Failed
                              ? "failed"
                              : "refused (HTTP " + std::to_string(e.httpStatus) + ")") +
                         ", again in " + std::to_string(wait) + " s");
    alarm[kCheckAlarm] = wait * 30;
    return;
  }
  loginTries = 0;
  json stored = json::object();
  for (auto it = answer.begin(); it != answer.end(); ++it)
    if (it->is_number() || it->is_string() || it->is_boolean()) stored[it.key()] = *it;
  engine::deleteProtectedMap(kScoreLoginFile);
  if (!engine::writeProtectedMap(kScoreLoginFile, stored))
    logging::error("OnlinePoints_controller",
                   std::string(kScoreLoginFile) + " could not be written");
  userId = *id;
  userCity = answer.contains("userCity") && answer["userCity"].is_string()
                 ? answer["userCity"].get<std::string>()
                 : loginCity_;
  signedIn_ = true;
  logging::info("OnlinePoints_controller", "signed in, userId " + std::to_string(userId));
  if (first_login) {
    first_login = false;
    // The daily check runs on the server's time: the answer this run already
    // has, or a new one.
    if (clockFromServer_)
      dailyCheck(Leaderboard_serverNowMs());
    else
      askServerTime();
  }
  if (!unconfirmed.empty()) resendUnconfirmed();
  // A country or a name that came while this sign-in was on its way.
  const std::string country = GeoLocation_country();
  const std::string name = Profile_nickname();
  const bool newCountry = !country.empty() && country != userCity;
  if (newCountry || name != loginName_) {
    myNickname = name;
    Leaderboard_logIn(myNickname, newCountry ? country : userCity, myUid, "");
  }
}

void OnlinePoints_controller::askServerTime() {
  // The answer arrives in timestampAnswer, where clockBeforeSignIn_ decides between signing in and
  // the daily check.
  timestampRequest = Firebase_Functions_Call(
      "server_timestamp", json{{"token", Firebase_Auth_getIdTokenLocal()}}.dump());
}

// Counts the saved points already riding on awards without an outcome. With 10 saved and an award
// carrying those 10, the next award takes 10 - 10 = 0, so they are not sent twice.
int OnlinePoints_controller::pendingInFlight() const {
  int n = 0;
  for (const auto& [h, a] : map_request_addScore) n += a.pending;
  for (const Award& a : unconfirmed) n += a.pending;
  return n;
}

void OnlinePoints_controller::saveAwardsOnTheirWay() const {
  json awards = json::array();
  auto add = [&](const Award& a) {
    awards.push_back({{"body", a.body}, {"points", a.points}, {"pending", a.pending}});
  };
  for (const auto& [h, a] : map_request_addScore) add(a);
  for (const Award& a : unconfirmed) add(a);
  engine::deleteProtectedMap(kAwardsOnTheirWayFile);
  if (!awards.empty() && !engine::writeProtectedMap(kAwardsOnTheirWayFile, {{"awards", awards}}))
    logging::error("OnlinePoints_controller",
                   std::string(kAwardsOnTheirWayFile) + " could not be written");
}

void OnlinePoints_controller::resendUnconfirmed() {
  if (!signedIn_ || unconfirmed.empty()) return;  // the next sign-in sends them
  std::vector<Award> again;
  // The list is emptied first, so each award moves to the requests in flight and is not counted or
  // saved in both places.
  again.swap(unconfirmed);
  for (Award& a : again) {
    // The same uuid and hash, so that the service counts it once; the id
    // token may have been renewed since.
    json body = json::parse(a.body, nullptr, false);
    // A body that is not a JSON object cannot take a new token and is left out, which also drops
    // it from the file saved below.
    if (!body.is_object()) continue;
    body["token"] = Firebase_Auth_getIdTokenLocal();
    a.body = body.dump();
    // Marks a repeat, so that awardAnswer shows no error popup for it.
    a.resent = true;
    const std::string text = a.body;
    map_request_addScore[send(kScoreAddPath, text)] = std::move(a);
  }
  saveAwardsOnTheirWay();
}

void OnlinePoints_controller::Leaderboard_addScore(int points, const std::string& kind,
                                                   const std::string& roomID, bool popupOnAccept) {
  if (points <= 0) return;
  // Saved points ride along with one award at a time and leave the file
  // only when that award is accepted, so a lost answer loses nothing.
  const int pending = std::max(0, PendingPoints_get() - pendingInFlight());
  const std::string uuid = Leaderboard_getUuid();
  json body = {{"appId", appId},
               {"userId", userId},
               {"points", points + pending},
               {"uuid", uuid},
               {"hash", Leaderboard_getHash(uuid)},
               {"token", Firebase_Auth_getIdTokenLocal()}};
  if (!kind.empty()) body["kind"] = kind;
  if (!roomID.empty()) body["roomID"] = roomID;
  const std::string text = body.dump();
  map_request_addScore[send(kScoreAddPath, text)] = {text,          points, pending, false,
                                                     popupOnAccept, kind,   roomID};
  saveAwardsOnTheirWay();
}

void OnlinePoints_controller::Leaderboard_getTopScore(const std::string& period,
                                                      const std::string& location) {
  const std::string uuid = Leaderboard_getUuid();
  json body = {{"appId", appId},
               {"userId", userId},
               {"type", period},
               {"categoryId", 1},
               {"subCategoryId", 1}};
  // Left out for the world list; listAnswer takes a missing "userCity" the same way.
  if (!location.empty()) body["userCity"] = location;
  body["uuid"] = uuid;
  body["hash"] = Leaderboard_getHash(uuid);
  body["token"] = Firebase_Auth_getIdTokenLocal();
  const std::string text = body.dump();
  // The sent text is kept with the id, so that each answer can be matched to its own period and
  // location even when several lists are under way.
  map_request_getTopScore[send(kScoreTopPath, text)] = text;
}

void OnlinePoints_controller::onAsync(const engine::AsyncEvent& e) {
  // Progress events are not the outcome and must not use up the request. The test for kNone
  // matters because idle request fields hold that value and would match such an event.
  if (e.kind != engine::AsyncEvent::Kind::Http || e.status == engine::AsyncStatus::Progress ||
      e.id == engine::kNone)
    return;
  if (e.id == timestampRequest) {
    // Cleared before the handler runs, since screenStarted asks for the time again only when no
    // request is open.
    timestampRequest = engine::kNone;
    timestampAnswer(e);
    return;
  }
  if (e.id == loginRequest) {
    loginAnswer(e);
    return;
  }
  if (auto it = map_request_addScore.find(e.id); it != map_request_addScore.end()) {
    // Copied out and erased before the handler, which saves the awards on their way: still in the
    // map, a finished award would be written back to the file.
    const Award a = it->second;
    map_request_addScore.erase(it);
    awardAnswer(e, a);
    return;
  }
  if (auto it = map_request_getTopScore.find(e.id); it != map_request_getTopScore.end()) {
    const std::string body = it->second;
    map_request_getTopScore.erase(it);
    listAnswer(e, body);
  }
}

void OnlinePoints_controller::awardAnswer(const engine::AsyncEvent& e, const Award& a) {
  engine::Game& g = game();
  const auto code = e.status == engine::AsyncStatus::Complete && e.httpStatus == 200
                        ? codeOf(json::parse(e.body, nullptr, false))
                        : std::nullopt;
  if (e.status == engine::AsyncStatus::Failed || engine::passingFailure(e.httpStatus)) {
    // No answer, a server error or "not now": it may have been counted. It
    // goes again as it was, waiting longer each time (2 s to 60 s). Nothing to
    // tell the player: no server (or none that answers) is the usual state of
    // play offline, and the points wait as they should.
    const int wait = std::min(kMaxBackoffS, 2 << std::min(resendTries_, 5));
    ++resendTries_;
    logging::info(
        "OnlinePoints_controller",
        "award of " + std::to_string(a.points) + " unanswered (" +
            (e.status == engine::AsyncStatus::Failed ? std::string("no answer")
                                                     : "HTTP " + std::to_string(e.httpStatus)) +
            "), again in " + std::to_string(wait) + " s");
    unconfirmed.push_back(a);
    saveAwardsOnTheirWay();
    if (alarm[kResendAlarm] <= 0) alarm[kResendAlarm] = wait * 30;
    return;
  }
  resendTries_ = 0;
  saveAwardsOnTheirWay();
  if (code && *code == 1) {
    PendingPoints_settle(a.pending);
    if (a.popupOnAccept && !a.resent) {
      auto& p = g.create<Leaderboard_popup_points>();
      p.points = a.points;
      p.kind = a.kind;
      p.roomID = a.roomID;
      p.sent = true;  // this is its award
    }
    Leaderboard_getTopScore("WEEK", Leaderboard_toggleKey(g));
    return;
  }
  // The service answered with a refusal. An HTTP refusal or "later" keeps
  // the points; any other answer drops them.
  const bool keep = e.httpStatus != 200 || (code && *code == 100);
  if (keep) PendingPoints_add(a.points);
  logging::warning("OnlinePoints_controller",
                   "award of " + std::to_string(a.points) + " " +
                       (keep ? "saved for later" : "dropped") + " (" +
                       (e.httpStatus != 200 ? "HTTP " + std::to_string(e.httpStatus)
                        : code              ? "code " + std::to_string(*code)
                                            : std::string("no status")) +
                       ")");
  if (a.popupOnAccept && code && *code == 2) {
    // A match the service does not pay for (why is in its answer): no
    // award to show.
    logging::warning("OnlinePoints_controller", "the match pays nothing: " + messageOf(e.body));
    return;
  }
  if (!a.resent) Leaderboard_errorPopup(g, "ERROR", kAwardErrorText);
}

void OnlinePoints_controller::listAnswer(const engine::AsyncEvent& e, const std::string& sent) {
  engine::Game& g = game();
  const json answer = e.status == engine::AsyncStatus::Complete && e.httpStatus == 200
                          ? json::parse(e.body, nullptr, false)
                          : json();
  const auto code = codeOf(answer);
  if (!code || *code != 1) {
    logging::warning("OnlinePoints_controller",
                     "list refused (" +
                         (e.status == engine::AsyncStatus::Failed ? std::string("no answer")
                          : e.httpStatus != 200 ? "HTTP " + std::to_string(e.httpStatus)
                          : code                ? "code " + std::to_string(*code)
                                                : std::string("no status")) +
                         ")");
    heldList_.reset();
    Leaderboard_closeAll(g);
    Leaderboard_errorPopup(g, "ERROR", kListErrorText);
    return;
  }
  const json body = json::parse(sent, nullptr, false);
  const std::string period = body.value("type", "WEEK");
  const std::string location = body.contains("userCity") && body["userCity"].is_string()
                                   ? body["userCity"].get<std::string>()
                                   : "";
  const auto entries =
      Leaderboard_entries(answer.contains("ratingDatas") ? answer["ratingDatas"] : json());
  const std::string uid = myUid.empty() ? PlayerProfile_signedInUid() : myUid;
  const std::string file = Leaderboard_periodFile(location, period);
  std::optional<long long> previous;
  if (auto m = engine::readProtectedMap(file))
    if (m->contains("value") && (*m)["value"].is_number())
      previous = (*m)["value"].get<long long>();
  Leaderboard_rowsResult r = Leaderboard_buildRows(entries, uid, range_top, range_center, previous);
  if (r.myPlace) {
    engine::deleteProtectedMap(file);
    engine::writeProtectedMap(file, {{"value", *r.myPlace}});
  }
  heldList_ = HeldList{std::move(r.rows), r.myPlace ? period : ""};
  showHeldList();
}

void OnlinePoints_controller::showHeldList() {
  if (!heldList_) return;
  engine::Game& g = game();
  // An open leaderboard is refreshed at once; a new one waits for the points.
  bool open = false;
  for (const Leaderboard_view* v : g.all<Leaderboard_view>())
    if (!v->exit_) open = true;
  if (!open && g.first<Leaderboard_popup_points>()) {
    alarm[kHeldListAlarm] = kHeldListFrames;
    return;
  }
  HeldList list = std::move(*heldList_);
  heldList_.reset();
  Leaderboard_showList(g, std::move(list.rows), list.period);
}

// ---------------------------------------------------------------- the daily check

void OnlinePoints_controller::timestampAnswer(const engine::AsyncEvent& e) {
  const auto ms = timestampOf(e);
  if (ms) {
    // Set before anything below, so that both the sign-in and the daily check work on the server's
    // time.
    Leaderboard_setServerTime(*ms);
    clockFromServer_ = true;
  }
  if (clockBeforeSignIn_) {
    // Asked before the first sign-in: sign in now, on whichever clock we have.
    clockBeforeSignIn_ = false;
    // Called even when the time did not come; clockAsked_ then lets the sign-in go ahead.
    signInCheck();
    return;
  }
  if (e.status == engine::AsyncStatus::Failed) return;  // nothing reached us: no check in this run
  if (!ms) {
    Leaderboard_errorPopup(game(), "Error", "Please open again for your daily reward");
    return;
  }
  dailyCheck(*ms);
}

void OnlinePoints_controller::dailyCheck(std::int64_t ms) {
  // Remembered even when no reward is due, so that screenStarted can notice that the day has
  // changed.
  dailyDay_ = Daily_dayNumber(ms);
  if (DailyDay_check(dailyDay_)) {
    // Set before the attempt to open: away from the menu the reward stays due, and screenStarted
    // takes it up later.
    dailyDue_ = true;
    openDailyWhenAtMenu();
  }
}

void OnlinePoints_controller::openDailyWhenAtMenu() {
  if (!dailyDue_) return;
  // The reward waits for the menu rather than covering a match.
  engine::Game& g = game();
  if (g.screen() != "MainMenu") return;
  dailyDue_ = false;
  DailyReward_open(g, dailyDay_);
}

void OnlinePoints_controller::screenStarted(const std::string& name) {
  if (name != "MainMenu") return;
  // A reward still waiting goes first; the time is not asked for again until it has been opened.
  if (dailyDue_) {
    alarm[kDailyAlarm] = 1;  // once the menu's own entities are in place
    return;
  }
  // A run that outlasts midnight checks again when it comes back to the menu.
  if (signedIn_ && dailyDay_ >= 0 && timestampRequest == engine::kNone &&
      Daily_dayNumber(Leaderboard_serverNowMs()) != dailyDay_)
    askServerTime();
}
