/*
 * Keeps the signed-in account's node in step with the nickname in the record. onStep() has at most
 * one request under way, asking for a token first if there is none, and onAsync() takes the answer
 * and either records the written uid or starts a wait on alarm 0. Profile_sync_nickname() only
 * sets dirty; the next free step does the sending.
 */
#include "profile/profile_sync.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "backend/firebase.h"
#include "codec/codec.h"
#include "engine/io/protected_file.h"
#include "log/log.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"

namespace {

// The uid whose node last received the profile, in this run or an earlier one,
// so that an account replaced at launch still gets the picture uploaded again.
constexpr const char* kNodeFile = "profileNode.data";

std::string signedInUid() {
  const std::string info = Firebase_Auth_getUserInfo();
  if (info == "{}") return "";
  // With exceptions off, broken JSON gives a value that is not an object, and so counts as signed
  // out.
  auto j = nlohmann::json::parse(info, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("uid");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string lastNodeUid() {
  auto m = engine::readProtectedMap(kNodeFile);
  if (!m) return "";
  auto it = m->find("uid");
  return it != m->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void Profile_sync::onCreate() {
  persistent = true;
}

void Profile_sync::onStep() {
  if (request != engine::kNone || waitingRetry_ || tokenRequest_ != engine::kNone) return;
  const std::string uid = signedInUid();
  if (uid.empty()) return;
  if (uid != seenUid_) {
    // A new account in use: its node gets everything again.
    seenUid_ = uid;
    if (uid != writtenUid) dirty = true;
    if (uid != lastNodeUid()) ProfilePicture_uploadAgain(game());
  }
  if (uid != writtenUid) dirty = true;
  if (!dirty) return;
  if (Firebase_Auth_getIdTokenLocal().empty()) {
    tokenRequest_ = Firebase_Auth_getIdToken();
    return;
  }
  // Cleared before sending, so a nickname changed while the write is on its way sets it again and
  // is sent next. The uid is kept because the account may change before the answer.
  dirty = false;
  pendingUid_ = uid;
  // The server takes only clean names of 1-10 characters; a record written by
  // an older version may hold anything.
  std::string name = Profile_cleanNickname(Profile_nickname());
  if (!codec::holdsVisible(name)) name = kDefaultNickname;
  request = Firebase_RealTime_String_set(Firebase_ref("Users", uid, "nickname"), name);
}

void Profile_sync::retryLater() {
  // The first failure gives 1 << 0 = 1, the fifth 16, the sixth 32 cut to 30. The count must be
  // raised first, or the shift would be by -1.
  ++failures;
  // 1, 2, 4 ... seconds between tries, never more than 30.
  const int seconds = std::min(30, 1 << std::min(failures - 1, 5));
  waitingRetry_ = true;
  alarm[0] = seconds * engine::kFps;
}

void Profile_sync::onAlarm(int i) {
  if (i == 0) waitingRetry_ = false;
}

void Profile_sync::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Backend || e.status == engine::AsyncStatus::Progress)
    return;
  if (tokenRequest_ != engine::kNone && e.id == tokenRequest_) {
    tokenRequest_ = engine::kNone;
    // A success that leaves no local token waits too; otherwise onStep() would ask again at once.
    if (e.status == engine::AsyncStatus::Failed || Firebase_Auth_getIdTokenLocal().empty())
      retryLater();
    return;
  }
  if (request == engine::kNone || e.id != request) return;
  request = engine::kNone;
  const bool ok =
      e.status == engine::AsyncStatus::Complete && e.data.is_object() && e.data.contains("exists");
  if (!ok) {
    logging::warning(
        "Profile_sync",
        std::string("nickname not written (") +
            (e.data.is_object() ? e.data.value("error", std::string("no answer")) : "no answer") +
            "), trying again");
    dirty = true;
    retryLater();
    return;
  }
  failures = 0;
  writtenUid = pendingUid_;
  // The file is written only when the account changes, not for each nickname.
  if (lastNodeUid() != writtenUid) engine::writeProtectedMap(kNodeFile, {{"uid", writtenUid}});
}

Profile_sync& Profile_sync_ensure(engine::Game& g) {
  if (Profile_sync* s = g.first<Profile_sync>()) return *s;
  return g.create<Profile_sync>();
}

void Profile_sync_nickname(engine::Game& g) {
  Profile_sync_ensure(g).dirty = true;
}
