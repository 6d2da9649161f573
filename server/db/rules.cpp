#include "server/db/rules.h"

#include "server/clock.h"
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

// How far back a resolved placeholder may lie when the rules look at it.
constexpr std::int64_t kPlaceholderSlackMs = 2000;

// A heartbeat is the server's time of its own write: the placeholder, resolved
// just before the rules run. A literal time (future or past) is refused, so no
// player can look fresher than it is.
bool isServerTimeNow(const nlohmann::json& v) {
  if (!v.is_number_integer()) return false;
  std::int64_t t = v.get<std::int64_t>(), now = server::nowMs();
  return t <= now && now - t <= kPlaceholderSlackMs;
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
    // The boneyard's order is for the match's players alone.
    bool touchesBoneyard = path.depth() == 3 || path.keys[3] == "boneyard";
    if (touchesBoneyard && !player && data.exists(room.child("boneyard"))) return false;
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
    return path.depth() == 5 && path.keys[4] == caller.uid && isPlayer(room, caller.uid, data) &&
           isServerTimeNow(proposed);
  }
  if (part == "data" && path.depth() == 4) {
    nlohmann::json current = data.value(path);
    if (!current.is_object()) return false;
    auto turn = current.find("playerTurn");
    if (turn == current.end() || !turn->is_string() || *turn != caller.uid) return false;
    if (!isPlayer(room, caller.uid, data)) return false;
    RoomMoveContext context;
    nlohmann::json players = data.value(room.child("players"));
    if (players.is_object())
      for (auto it = players.begin(); it != players.end(); ++it)
        context.present.push_back(it.key());
    context.boneyard = data.value(room.child("boneyard"));
    context.nowMs = server::nowMs();
    context.moveTimeOutMs = roomMoveTimeOut();
    // The document's own time is the placeholder, resolved a moment ago.
    auto ts = proposed.is_object() ? proposed.find("timestamp") : proposed.end();
    if (ts == proposed.end() || !isServerTimeNow(*ts)) return false;
    context.nowMs = ts->get<std::int64_t>();
    return roomDocumentSuccessorAllowed(current, proposed, caller.uid, context);
  }
  return false;
}

void ReadRechecks::add(const Path& p, const nlohmann::json& stored) {
  if (everyRoom_) return;
  std::string room = roomOf(p);
  if (room.empty()) {
    if (p.depth() == 0 ||
        (p.keys[0] == "Matchmaking" && (p.depth() == 1 || p.keys[1] == "GameRooms")))
      everyRoom_ = true;
    return;
  }
  if (p.depth() == 3) {
    rooms_.insert(std::move(room));
    return;
  }
  const std::string& part = p.keys[3];
  bool membership = part == "players" || part == "viewers";
  if ((p.depth() == 4 && (membership || part == "status")) || (membership && stored.is_null()))
    rooms_.insert(std::move(room));
}

std::vector<Path> ReadRechecks::nodes() const {
  if (everyRoom_) return {Path{{"Matchmaking", "GameRooms"}}};
  std::vector<Path> out;
  for (const auto& room : rooms_) out.push_back(Path{{"Matchmaking", "GameRooms", room}});
  return out;
}

std::string dataProblem(const std::vector<std::pair<Path, nlohmann::json>>& changes,
                        const Caller& caller, DataView& data) {
  if (caller.admin) return {};
  return userNodeProblem(changes, data);
}

}  // namespace server::db
