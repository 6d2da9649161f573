#pragma once
// The room record and every rule of the room service over it, as pure
// functions of the record (the JSON as clients read it), the caller and the
// server's time. The service reads a record, runs one of these and writes
// back what changed.
//
// Record keys: "admin" {"uid"} (absent while nobody is admin), "status",
// "name", "private_" (present only while private), "matchInitData" {"rules",
// "maxPlayers"}, "viewers" uid -> last seen, "confirmed" uid -> 0/1, "players"
// uid -> latest heartbeat, "data" (the game document, or the follow-up
// pointer), "boneyard" (the draw order of the round), and the service's own
// "joined" uid -> time of joining (who is admin next), "created",
// "statusTime" (when the status last changed), "statusUntil" (while a start
// is being confirmed: when the room goes back to waiting unless answered),
// "back" (why the room last went back to waiting: "timeout", "declined" or
// "left"), and in a follow-up room "follows" (the finished match's room) and
// "awaited" (when that match's players were last seen there).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rules/rng.h"
#include "server/rooms/room_fields.h"
#include "server/rooms/room_periods.h"

namespace server::rooms {

using json = nlohmann::json;

// A refusal: the HTTP status, the status name of the error body and its text.
struct Refusal {
  unsigned status = 400;
  std::string name = "INVALID_ARGUMENT";
  std::string message;
};

// What a request comes to: a refusal, or the answer to send (the record may
// have been changed; null means the room is to be removed).
struct Outcome {
  std::optional<Refusal> refusal;
  json answer = json::object();
  static Outcome ok(json answer = json::object()) {
    return Outcome{std::nullopt, std::move(answer)};
  }
  static Outcome refuse(unsigned status, std::string message);
};

struct Context {
  std::string caller;  // uid of the signed-in caller
  std::int64_t now = 0;
  RoomPeriods periods;
  rules::Rng* rng = nullptr;  // the deal's generator (start, new rounds)
  // For a follow-up room's timed rules: the finished match's room still holds
  // players of that match (on its winner popup, or on their way here).
  bool followedAwaited = false;
};

// A new waiting room; with an empty `creator` (a follow-up room opened by the
// service) the first viewer becomes its admin.
json newRoom(const std::string& name, bool isPrivate, const MatchInit& init,
             const std::string& creator, std::int64_t now);

Outcome roomViewer(json& room, const std::string& roomId, const Context& c);
Outcome roomStartRequest(json& room, const Context& c, const json& playerList);
Outcome roomConfirmation(json& room, const Context& c, const json& confirmation);
Outcome roomStart(json& room, const Context& c, const json& initData);
Outcome roomSetPrivate(json& room, const Context& c, const json& value);
Outcome roomExit(json& room, const Context& c);
Outcome gameJumpTurn(json& room, const Context& c, const json& newPlayerTurn);
Outcome gameDropPlayer(json& room, const Context& c, const json& player);
Outcome gameExit(json& room, const Context& c);

// The timed rules, run on every tick and after every change of "data":
// viewers unseen leave, confirmations time out, a finished Fives round is
// dealt again, an idle turn is passed, finished, abandoned and empty rooms
// are removed. Returns the uid meant to open the follow-up room when the
// service must open it now ("" when not).
struct TickWork {
  bool openFollowUp = false;
  std::string creator;  // who was meant to open it (its name names the room)
  // A finished room's follow-up room, to be told which room it follows (a
  // player's client may have opened it).
  std::string followUpRoom;
};
TickWork roomTick(json& room, const Context& c);

// Writes the follow-up pointer into a finished room; false when the room is
// no longer waiting for one.
bool writeFollowUp(json& room, const std::string& newRoomId, std::int64_t now);

// Marks `room` as the follow-up room of `finishedId`; false when it is not a
// waiting room or is marked already.
bool markFollowUp(json& room, const std::string& finishedId);
// The finished room a follow-up room follows ("" for any other room).
std::string followedRoomOf(const json& room);
// True when `finished` is the finished match's room that announced `followUpId`
// and some of its players are still in it.
bool awaitsFollowUp(const json& finished, const std::string& followUpId);

// True when the room waits for players: public, "waiting", a place free.
bool roomListed(const json& room);
// The lobby's view of a room: "name", "viewers", "matchInitData", "status", "private_".
json roomSummary(const json& room);

// The record a caller may see: without "data" and "boneyard" for anyone who
// is not a player of the match.
json roomSeenBy(const json& room, const std::string& uid);

// The changes from `before` to `after` as an update of the room node:
// top-level keys, and the children of objects on both sides ("viewers/u").
json roomPatch(const json& before, const json& after);

}  // namespace server::rooms
