#pragma once
// The room controller: polls the room service for one room and raises change
// events as the record moves on. The room screen's controller and the
// background watcher both build on it.
#include <string>
#include <vector>

#include "engine/game.h"

class RealTime_OnlineRoom_controller : public engine::Entity {
 public:
  std::string myUid;
  std::string roomID;
  std::vector<int> requests;  // pending room service requests sent for this room
};
