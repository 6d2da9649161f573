#pragma once
// Whether a player may replace a room's game document with another.
#include <nlohmann/json.hpp>
#include <string_view>

namespace server::db {

// `current` is the stored document of the room ("data"), `proposed` the new
// one (server times already resolved), `uid` the writer, who holds the turn
// in `current`. Allowed successors: a move or pass by that player, a turn
// passed on time-out (hands unchanged, no last move), a new Fives round dealt
// from a finished one, or the follow-up room pointer after a finished match.
bool roomDocumentSuccessorAllowed(const nlohmann::json& current, const nlohmann::json& proposed,
                                  std::string_view uid);

}  // namespace server::db
