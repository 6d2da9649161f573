#pragma once
// The room controller: polls the room service for one room and raises change
// events as the record moves on. The room screen's controller and the
// background watcher both build on it.
//
// Polling: a viewer request on creation; the next one 2 s after every answer
// that arrives, and again whenever 5 s pass without one, so that a lost answer
// never stops the polling. Failed polls are retried with backoff (1 s doubling
// to 60 s), successful ones go back to the 2 s cadence.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/game.h"
#include "online/room_backoff.h"
#include "rules/table.h"

class RealTime_OnlineRoom_controller : public engine::Entity {
 public:
  static constexpr int kViewerDelay = 60;      // 2 s between polls
  static constexpr int kViewerWatchdog = 150;  // 5 s without an answer: poll again

  void onCreate() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;
  void onDestroy() override;

  std::string myUid;
  std::string roomID;
  std::vector<int> requests;  // pending room service requests sent for this room
  int viewer_delay = kViewerDelay;

  // The controller's copy of the record.
  std::string admin, status, name;
  bool private_ = false;
  nlohmann::ordered_json viewers = nlohmann::ordered_json::object();
  nlohmann::ordered_json confirmed = nlohmann::ordered_json::object();
  nlohmann::ordered_json matchInitData = nlohmann::ordered_json::object();
  std::string var_change;  // the uid the current change event concerns
  OnlineRoom_backoff backoff;

  // When set, the controller's onDestroy sends no exit request: the player left
  // through a path that already sent it, or went on with the room (to the table,
  // or from the background to the room screen), or the room is gone.
  bool exitSent = false;

  // "rules" and "maxPlayers" of the copy (0 and 4 when absent).
  rules::Variant rules() const;
  int maxPlayers() const;
  // Sends a viewer request for this room now.
  void poll();
  // Runs the comparison with a room record (as the viewer answer carries it).
  void compare(const nlohmann::ordered_json& record);

 protected:
  // Change events; var_change is set for those about a player.
  virtual void roomArrived(const nlohmann::ordered_json& /*record*/) {}
  virtual void adminChanged() {}
  virtual void statusChanged() {}
  virtual void playerJoined() {}
  virtual void playerLeft() {}
  virtual void playerConfirmed() {}
  virtual void roomMissing() {}
  virtual void timesArrived() {}
  virtual void nameChanged() {}
  virtual void privacyChanged() {}

 private:
  static constexpr int kPollAlarm = 10, kWatchdogAlarm = 11;
  std::vector<int> viewerRequests_;
};

// Sends one room function for controller C alone (its own room id, its list).
int OnlineRoom_sendFor(RealTime_OnlineRoom_controller& c, const std::string& function,
                       nlohmann::ordered_json fields = nlohmann::ordered_json::object());
// Sends the exit request of C now and, when the game is quitting, waits a
// moment for it to leave the machine.
void OnlineRoom_exitFor(RealTime_OnlineRoom_controller& c);
