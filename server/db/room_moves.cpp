#include "server/db/room_moves.h"

namespace server::db {

bool roomDocumentSuccessorAllowed(const nlohmann::json&, const nlohmann::json&, std::string_view) {
  // HOOK: the document check needs the rules core's document parser and move
  // functions; until they are wired in here, no player write of a room's game
  // document is accepted.
  return false;
}

}  // namespace server::db
