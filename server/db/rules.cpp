#include "server/db/rules.h"

#include "server/db/room_moves.h"
#include "server/db/user_node.h"

namespace server::db {

namespace {

bool isRoomPath(const Path& p) {
  return p.depth() >= 3 && p.keys[0] == "Matchmaking" && p.keys[1] == "GameRooms";
}

Path roomPath(const Path& p) {
  Path r;
  r.keys.assign(p.keys.begin(), p.keys.begin() + 3);
  return r;
}

bool isPlayer(const Path& room, const std::string& uid, DataView& data) {
  return !uid.empty() && data.exists(room.child("players").child(uid));
}

bool isViewer(const Path& room, const std::string& uid, DataView& data) {
  return !uid.empty() && data.exists(room.child("viewers").child(uid));
}

// A match is being played from the start (status "playing") on.
bool matchPlayed(const Path& room, DataView& data) {
  return data.value(room.child("status")) == "playing";
}

}  // namespace

std::string roomOf(const Path& path) {
  return isRoomPath(path) ? path.keys[2] : std::string();
}

bool canRead(const Path& path, const Caller& caller, DataView& data) {
  if (caller.admin) return true;
  if (path.depth() >= 1 && path.keys[0] == "Blocked") return true;
  if (path.depth() >= 2 && path.keys[0] == "Users") return caller.signedIn();
  if (isRoomPath(path)) {
    if (!caller.signedIn()) return false;
    Path room = roomPath(path);
    bool player = isPlayer(room, caller.uid, data);
    if (!player && !isViewer(room, caller.uid, data)) return false;
    // The game document holds every hand: during a match only its players see it.
    bool touchesData = path.depth() == 3 || path.keys[3] == "data";
    if (touchesData && !player && matchPlayed(room, data)) return false;
    return true;
  }
  return false;
}

bool canWrite(const Path& path, const nlohmann::json& proposed, const Caller& caller,
              DataView& data) {
  if (caller.admin) return true;
  if (!caller.signedIn()) return false;
  if (path.depth() >= 2 && path.keys[0] == "Users") return path.keys[1] == caller.uid;
  if (!isRoomPath(path)) return false;
  Path room = roomPath(path);
  if (path.depth() == 3) {
    // Only the last player left may remove the room, and only remove it.
    if (!proposed.is_null() || !isPlayer(room, caller.uid, data)) return false;
    nlohmann::json players = data.value(room.child("players"));
    return players.is_object() && players.size() == 1;
  }
  const std::string& part = path.keys[3];
  if (part == "players") {
    return path.depth() == 5 && path.keys[4] == caller.uid && isPlayer(room, caller.uid, data);
  }
  if (part == "data" && path.depth() == 4) {
    nlohmann::json current = data.value(path);
    if (!current.is_object()) return false;
    auto turn = current.find("playerTurn");
    if (turn == current.end() || !turn->is_string() || *turn != caller.uid) return false;
    if (!isPlayer(room, caller.uid, data)) return false;
    std::vector<std::string> present;
    nlohmann::json players = data.value(room.child("players"));
    if (players.is_object())
      for (auto it = players.begin(); it != players.end(); ++it) present.push_back(it.key());
    return roomDocumentSuccessorAllowed(current, proposed, caller.uid, present);
  }
  return false;
}

std::string dataProblem(const std::vector<std::pair<Path, nlohmann::json>>& changes,
                        const Caller& caller, DataView& data) {
  if (caller.admin) return {};
  return userNodeProblem(changes, data);
}

}  // namespace server::db
