/*
 * Fills a player card from the player's node in the database. An alarm starts the read, the answer
 * gives nickname and photo, and showPhoto decides between a built-in avatar, the default, nothing,
 * or a download that is masked round when it arrives. The card keeps at most one download and one
 * loaded sprite, and dropLoad releases both before a change of picture and on destruction.
 * Variants take the uid from the signed-in user or read it through a reference first.
 */
#include "profile/player_card_remote.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "backend/firebase.h"
#include "profile/remote_picture.h"
#include "ui/utilities.h"

namespace {

constexpr int kReadAlarm = 0, kRetryAlarm = 1;
constexpr const char* kBuiltInPrefix = "Spr_profile_";

// Gives null for a missing key, a non-string value, or a node that is no object, which includes
// JSON that failed to parse. The pointer leads into node, so node must outlive it.
const nlohmann::json* field(const nlohmann::json& node, const char* key) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

bool PlayerProfile_validUid(const std::string& uid) {
  // Uids come from other players' data (rooms, seats): a "/" or ".." would
  // point the read at another node.
  if (uid.empty() || uid.size() > 128) return false;
  // isalnum is undefined for negative values, so the character is made unsigned first.
  return std::all_of(uid.begin(), uid.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

std::string PlayerProfile_signedInUid() {
  auto info = nlohmann::json::parse(Firebase_Auth_getUserInfo(), nullptr, false);
  const nlohmann::json* uid = field(info, "uid");
  return uid ? uid->get<std::string>() : "";
}

// ---------------------------------------------------------------- RealTime_PlayerProfile

void RealTime_PlayerProfile::onCreate() {
  PlayerProfile::onCreate();
  const std::string me = PlayerProfile_signedInUid();
  if (!me.empty()) myUid = me;
  age = Profile_age();
  // One frame later, so that the creator has set uid (and the rule) by then.
  alarm[kReadAlarm] = 1;
}

void RealTime_PlayerProfile::onAlarm(int i) {
  if (i == kReadAlarm || i == kRetryAlarm) readNode();
}

void RealTime_PlayerProfile::readNode() {
  if (!PlayerProfile_validUid(uid)) {
    error = true;
    return;
  }
  readRequest = Firebase_RealTime_Node_read_once(Firebase_ref("Users", uid));
}

// Lets a card react when the age changes while it is shown: going from 17 to 18 starts the
// download that was held back, and going back drops it.
void RealTime_PlayerProfile::onStep() {
  if (!ageRule || !ageEveryFrame) return;
  const int now = Profile_age();
  if (now == age) return;
  age = now;
  showPhoto();
}

void RealTime_PlayerProfile::onAsync(const engine::AsyncEvent& e) {
  if (e.kind == engine::AsyncEvent::Kind::Backend && e.id == readRequest &&
      readRequest != engine::kNone) {
    if (e.data.value("event", "") != "RealTime_Node_read_once") return;
    // The uid may have changed since the read was sent; an answer about the former node must not
    // fill this card.
    if (!Firebase_ref_isEquals(e.data.value("ref", ""), Firebase_ref("Users", uid))) return;
    readRequest = engine::kNone;
    // Five retries at most, after 60, 120, 240, 480 and 900 frames: the factor doubles from 2 and
    // is capped at 30.
    if (!e.data.contains("exists")) {
      // The read failed (no connection): that says nothing about the node, so ask again later.
      if (++readTries_ < 6) alarm[kRetryAlarm] = 30 * std::min(30, 1 << readTries_);
      return;
    }
    if (e.data.value("exists", 0) != 1) {
      error = true;
      return;
    }
    auto node = nlohmann::json::parse(e.data.value("value", "null"), nullptr, false);
    const nlohmann::json* name = field(node, "nickname");
    const nlohmann::json* pic = field(node, "photo");
    nickname = name ? name->get<std::string>() : "";
    photo = pic ? pic->get<std::string>() : "";
    error = false;
    haveNode_ = true;
    showPhoto();
    return;
  }
  if (e.kind == engine::AsyncEvent::Kind::Picture && e.id == pictureRequest &&
      pictureRequest != engine::kNone) {
    // Cleared first, so that dropLoad does not cancel a request that has already been answered.
    pictureRequest = engine::kNone;
    std::string got =
        e.status == engine::AsyncStatus::Complete ? RemotePicture_claim(game(), e.id) : "";
    if (!got.empty()) {
      const int pw = std::max(1, static_cast<int>(w)), ph = std::max(1, static_cast<int>(h));
      loaded_ = sprite_mask_spr(game(), got, pw, ph, pw / 2.0, ph / 2.0, kDefaultAvatar);
      // With loaded_ empty, dropLoad would have no name to remove, so the claimed picture is
      // removed here.
      if (loaded_.empty()) game().sprites().remove(got);
    }
    // Tells a finished failure from a download still running; showPhoto then shows the default and
    // does not fetch the same address again.
    loadFailed_ = loaded_.empty();
    showPhoto();
  }
}

void RealTime_PlayerProfile::showPhoto() {
  // Before the node has arrived an empty photo means "not known yet", not "no picture".
  if (!haveNode_) return;
  engine::Sprites& sp = game().sprites();
  auto show = [this](const std::string& name) {
    picture = name;
    sprite_ok = true;
  };
  if (photo.find(kBuiltInPrefix) != std::string::npos) {
    // A built-in avatar is never fetched; a name the game lacks shows the default.
    show(photo.rfind(kBuiltInPrefix, 0) == 0 && sp.isNative(photo) ? photo : kDefaultAvatar);
    return;
  }
  if (photo.empty()) {
    dropLoad();
    if (ageRule) {
      show(kDefaultAvatar);
    } else {
      picture.clear();
      sprite_ok = false;
    }
    return;
  }
  if (ageRule && age < 18) {
    // Not even fetched: what a young player's device never loads it cannot show.
    dropLoad();
    show(kDefaultAvatar);
    return;
  }
  // This address was already requested, so repeated calls neither restart the download nor reload
  // the sprite.
  if (loadedUrl_ == photo) {
    if (!loaded_.empty())
      show(loaded_);
    else if (loadFailed_)
      show(kDefaultAvatar);
    return;  // else still on its way
  }
  dropLoad();
  loadedUrl_ = photo;
  picture.clear();
  sprite_ok = false;
  pictureRequest = RemotePicture_load(game(), photo);
}

void RealTime_PlayerProfile::dropLoad() {
  if (pictureRequest != engine::kNone) RemotePicture_cancel(game(), pictureRequest);
  pictureRequest = engine::kNone;
  // Built-in sprites are shared with the rest of the game and must not be removed with the card's
  // own.
  if (!loaded_.empty() && !isSpriteNative(game(), loaded_)) game().sprites().remove(loaded_);
  // Runs before loaded_ is cleared, so the card does not go on naming a sprite that has just been
  // removed. A default avatar on show is kept.
  if (picture == loaded_) {
    picture.clear();
    sprite_ok = false;
  }
  loaded_.clear();
  loadedUrl_.clear();
  loadFailed_ = false;
}

void RealTime_PlayerProfile::onDestroy() {
  dropLoad();
}

void RealTime_PlayerProfile::onDraw(engine::Canvas& c) {
  if (!gui) drawCard(c);
}

void RealTime_PlayerProfile::onDrawGui(engine::Canvas& c) {
  if (gui) drawCard(c);
}

// ---------------------------------------------------------------- the own card

void RealTime_PlayerProfile_me::onCreate() {
  RealTime_PlayerProfile::onCreate();
  // Setting uid after the base onCreate is early enough, because the base only arms the alarm that
  // reads the node. Signed out, uid is empty and readNode sets error.
  uid = PlayerProfile_signedInUid();
  w = h = 200;
}

// ---------------------------------------------------------------- through a reference

void RealTime_PlayerProfile_fromReference::onAlarm(int i) {
  // Only the first alarm looks up the uid. The retry alarm goes to the base, which repeats the
  // node read with the uid already found.
  if (i != kReadAlarm || ref_touid.empty()) return RealTime_PlayerProfile::onAlarm(i);
  uidRequest = Firebase_RealTime_String_read_once(ref_touid);
}

void RealTime_PlayerProfile_fromReference::onAsync(const engine::AsyncEvent& e) {
  if (e.kind == engine::AsyncEvent::Kind::Backend && e.id == uidRequest &&
      uidRequest != engine::kNone) {
    if (e.data.value("event", "") != "RealTime_String_read_once") return;
    if (!Firebase_ref_isEquals(e.data.value("ref", ""), ref_touid)) return;
    uidRequest = engine::kNone;
    if (e.data.value("exists", 0) != 1 || !e.data.contains("value") ||
        !e.data["value"].is_string()) {
      error = true;
      return;
    }
    uid = e.data["value"].get<std::string>();
    // The uid came from the database, and readNode checks its form before building a path from it.
    readNode();
    return;
  }
  RealTime_PlayerProfile::onAsync(e);
}
