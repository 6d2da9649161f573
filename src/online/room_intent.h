#pragma once
// The room carrier: takes a room id over one change of screen and goes 1 frame
// after the next screen has started.
#include <string>

#include "engine/game.h"

class RealTime_OnlineRoom_intent : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  std::string roomID;

 private:
  bool arrived_ = false;
};

// Makes a carrier for ROOMID (replacing any other) and asks for SCREEN.
void OnlineRoom_goTo(engine::Game& g, const std::string& roomID, const std::string& screen);
// The carried room id, "" when nothing is carried.
std::string OnlineRoom_carriedRoom(const engine::Game& g);

// Room ids are codes of kOnlineRoomCodeLength characters of
// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789", matched case-insensitively.
inline constexpr int kOnlineRoomCodeLength = 6;
// The code in upper case, or "" when ID is not one.
std::string OnlineRoom_code(const std::string& id);
