#pragma once
// Whether a player may replace a room's game document with another.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace server::db {

// `current` is the stored document of the room ("data"), `proposed` the new
// one (server times already resolved), `uid` the writer, who holds the turn
// in `current`, and `present` the uids now under the room's "players".
// Allowed successors: a move or pass by that player (tiles drawn from the
// boneyard first included), a turn passed on time-out to the next present
// seat (hands, points and table unchanged, no last move), a new Fives round
// dealt from a finished one, or the follow-up room pointer
// {"timestamp", "newRoomID"} after a finished match.
bool roomDocumentSuccessorAllowed(const nlohmann::json& current, const nlohmann::json& proposed,
                                  std::string_view uid, const std::vector<std::string>& present);

}  // namespace server::db
