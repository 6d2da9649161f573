#pragma once
// Whether a player may replace a room's game document with another.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace server::db {

// A turn may be passed on time-out once the stored document is this old
// (by default; the room service sets the process's own from its periods).
inline constexpr std::int64_t kMoveTimeOutMs = 25000;
void setRoomMoveTimeOut(std::int64_t ms);
std::int64_t roomMoveTimeOut();

// What the room holds beside the stored document.
struct RoomMoveContext {
  std::vector<std::string> present;  // the uids now under the room's "players"
  nlohmann::json boneyard;           // the room's "boneyard" list (null when absent)
  std::int64_t nowMs = 0;            // the server's time of this write
  std::int64_t moveTimeOutMs = kMoveTimeOutMs;
};

// `current` is the stored document of the room ("data"), `proposed` the new
// one (server times already resolved), `uid` the writer. Returns "" when
// allowed, else why not. Allowed: the rules core's successor check of a move
// or pass by the turn holder (draws exactly the next tiles of the boneyard
// list) or of a turn passed on time-out to the next present seat once the
// stored document is moveTimeOutMs old; the follow-up room pointer
// {"timestamp", "newRoomID"} after a finished match. A document carries the
// server's time of its write and keeps "order" and "matchInitData". New
// rounds are dealt by the room service, never by a player.
std::string roomDocumentProblem(const nlohmann::json& current, const nlohmann::json& proposed,
                                std::string_view uid, const RoomMoveContext& context);

// True when roomDocumentProblem finds nothing.
bool roomDocumentSuccessorAllowed(const nlohmann::json& current, const nlohmann::json& proposed,
                                  std::string_view uid, const RoomMoveContext& context);

// True when the document's match is over (no further move; the follow-up
// room may be announced).
bool roomMatchFinished(const nlohmann::json& document);

}  // namespace server::db
