/*
 * Hands a room id to the next screen through a short-lived entity that must be read before its
 * alarm destroys it, and normalises typed room codes.
 */
#include "online/room_intent.h"

#include <string_view>

void RealTime_OnlineRoom_intent::onCreate() {
  carry();
}

void RealTime_OnlineRoom_intent::onStep() {
  // carrier() turns false at the change of screen: from then on one more frame.
  if (arrived_ || carrier()) return;
  arrived_ = true;
  alarm[0] = 1;
}

void RealTime_OnlineRoom_intent::onAlarm(int i) {
  if (i == 0) destroy();
}

void OnlineRoom_goTo(engine::Game& g, const std::string& roomID, const std::string& screen) {
  // An older carrier is removed first, so that first() in OnlineRoom_carriedRoom finds the new id.
  g.destroyAll<RealTime_OnlineRoom_intent>();
  g.create<RealTime_OnlineRoom_intent>().roomID = roomID;
  g.goTo(screen);
}

std::string OnlineRoom_carriedRoom(const engine::Game& g) {
  const auto* intent = g.first<RealTime_OnlineRoom_intent>();
  return intent ? intent->roomID : "";
}

std::string OnlineRoom_code(const std::string& id) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // "ab2cde" gives "AB2CDE", while "AB1CDE" gives "" because 1 is not in the alphabet.
  if (id.size() != std::size_t(kOnlineRoomCodeLength)) return "";
  std::string out;
  for (char ch : id) {
    const char up = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    if (kAlphabet.find(up) == std::string_view::npos) return "";
    out += up;
  }
  return out;
}
