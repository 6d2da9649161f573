#pragma once
// The time rules of the room service, in milliseconds of the server's clock.
// Settable as a whole for test servers that should not wait half a minute.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server::rooms {

struct RoomPeriods {
  std::int64_t viewerGone = 10000;         // a viewer unseen this long leaves
  std::int64_t confirmations = 20000;      // "confirmations" back to "waiting"
  std::int64_t adminConfirmation = 10000;  // "admin_confirmation" back to "waiting"
  std::int64_t jumpTurn = 10000;           // turn holder's heartbeat lag that allows a jump
  std::int64_t dropPlayer = 20000;         // a player's heartbeat lag that allows a drop
  std::int64_t moveTime = 25000;           // the turn holder may pass its own turn this late
  std::int64_t idleTurn = 30000;           // a turn idle this long is passed by the service
  std::int64_t followUp = 10000;           // the service opens the follow-up room itself
  std::int64_t finishedRoom = 20000;       // a finished room outlives its players' last heartbeat
  std::int64_t abandonedRoom = 60000;      // a match with no heartbeat this long is removed
  std::int64_t emptyRoom = 10000;          // a room nobody is in (or awaited in) is removed
  std::int64_t tick = 1000;                // how often the timed rules run
};

// "name=ms,name=ms" over the defaults (names as the fields above, e.g.
// "jumpTurn=1000,tick=100"); nullopt with `problem` set on a bad list.
std::optional<RoomPeriods> parseRoomPeriods(std::string_view text, std::string* problem);

}  // namespace server::rooms
