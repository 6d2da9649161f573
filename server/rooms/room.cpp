/*
 * Moves a domino room through its life by editing one JSON object in place: "waiting",
 * "confirmations", "admin_confirmation", "playing", and at the end a pointer to a follow-up room.
 * The request functions make every check that can refuse before their first write, so a refused
 * request leaves the record as it was. roomTick applies what depends on elapsed time, comparing
 * times stored in the record with the context's clock. Both go through the same helpers for status
 * changes, departures and passed turns. A helper may set the record to null to have the room
 * removed, so code that goes on after a departure has to check for that first.
 */
#include "server/rooms/room.h"

#include <algorithm>
#include <set>

#include "rules/game_doc.h"
#include "rules/turns.h"
#include "server/db/room_moves.h"
#include "server/rooms/room_deal.h"

namespace server::rooms {

namespace {

// The three refusals split by cause: 409 when the room's present state does not allow the request,
// 403 when the caller is not the one entitled to it, 400 when the request's own values are
// unusable.
Outcome conflict(std::string message) {
  return Outcome::refuse(409, std::move(message));
}
Outcome forbidden(std::string message) {
  return Outcome::refuse(403, std::move(message));
}
Outcome badRequest(std::string message) {
  return Outcome::refuse(400, std::move(message));
}

std::string text(const json& room, const char* key) {
  // A missing key, a value of another type and a stored empty string all come back as "", so
  // callers cannot tell them apart.
  auto it = room.find(key);
  return it != room.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string adminOf(const json& room) {
  auto it = room.find("admin");
  if (it == room.end() || !it->is_object()) return {};
  return text(*it, "uid");
}

std::string statusOf(const json& room) {
  std::string s = text(room, "status");
  // A record without a usable status counts as waiting, so it can still be joined and started.
  return s.empty() ? "waiting" : s;
}

std::int64_t number(const json& v) {
  // Anything that is not a number reads as 0, the oldest possible time, so a damaged heartbeat
  // counts as long expired.
  return v.is_number() ? v.get<std::int64_t>() : 0;
}

std::int64_t timeAt(const json& room, const char* key) {
  auto it = room.find(key);
  return it == room.end() ? 0 : number(*it);
}

// The object under `key` (an empty one when absent or not an object).
json& objectAt(json& room, const char* key) {
  // This writes: a missing key is created, and a null record would turn back into an object. Do
  // not call it on a room already set to null, or the removal is undone. Callers that only erase a
  // child follow it with eraseEmpty to drop an object created here for nothing.
  json& v = room[key];
  if (!v.is_object()) v = json::object();
  return v;
}

const json& objectOf(const json& room, const char* key) {
  // The shared empty object has static lifetime, so callers may keep the returned reference. When
  // it points into the room instead, it lasts only until that key or the whole room is replaced.
  static const json kEmpty = json::object();
  auto it = room.find(key);
  return it != room.end() && it->is_object() ? *it : kEmpty;
}

bool has(const json& room, const char* key, const std::string& uid) {
  return objectOf(room, key).contains(uid);
}

int maxPlayersOf(const json& room) {
  const json& init = objectOf(room, "matchInitData");
  auto it = init.find("maxPlayers");
  // A room that stores no integer limit takes 4 players.
  return it != init.end() && it->is_number_integer() ? int(it->get<std::int64_t>()) : 4;
}

std::optional<rules::Variant> rulesOf(const json& room) {
  const json& init = objectOf(room, "matchInitData");
  auto it = init.find("rules");
  // A missing rule number means Draw, while a stored one is converted. If the conversion gives an
  // empty result, it equals no table's rules, and roomStart refuses the deal.
  return it != init.end() && it->is_number_integer()
             ? rules::variantFromInt(int(it->get<std::int64_t>()))
             : rules::Variant::Draw;
}

void eraseEmpty(json& room, const char* key) {
  auto it = room.find(key);
  if (it != room.end() && (it->is_null() || (it->is_object() && it->empty()))) room.erase(it);
}

bool asking(const json& room) {
  std::string s = statusOf(room);
  return s == "confirmations" || s == "admin_confirmation";
}

// `back` says why an asking room goes back to waiting, for its screen to tell.
void setStatus(json& room, const std::string& status, std::int64_t now,
               const char* back = nullptr) {
  // Has to be read before "status" is overwritten, because `back` is kept only when the room was
  // asking until now. The reason then lasts until the next status change.
  const bool wasAsking = asking(room);
  room["status"] = status;
  room["statusTime"] = now;
  // The old deadline goes on every change, so a caller that wants a new "statusUntil" must set it
  // after this call.
  room.erase("statusUntil");
  // "confirmed" is kept when moving to "admin_confirmation", since roomStart still compares the
  // dealt seats with it.
  if (status == "waiting") room.erase("confirmed");
  // Its players are here: a follow-up room waits for nobody any more.
  if (status == "playing") {
    // Once "follows" is gone, leave removes the room as soon as nobody is in it.
    room.erase("follows");
    room.erase("awaited");
  }
  if (status == "waiting" && wasAsking && back)
    room["back"] = back;
  else
    room.erase("back");
}

// The uid that takes the room over: the earliest to join among the viewers.
std::string nextAdmin(const json& room) {
  const json& viewers = objectOf(room, "viewers");
  const json& joined = objectOf(room, "joined");
  std::string best;
  std::int64_t bestTime = 0;
  // Only present viewers can win; "joined" merely supplies their times, and a viewer without one
  // is ranked by last-seen time. Equal times go to the smaller uid, so the result does not depend
  // on iteration order. With a joined at 30, b at 10 and c at 10, b takes over.
  for (const auto& [uid, seen] : viewers.items()) {
    auto j = joined.find(uid);
    std::int64_t t = j != joined.end() ? number(*j) : number(seen);
    if (best.empty() || t < bestTime || (t == bestTime && uid < best)) best = uid, bestTime = t;
  }
  return best;
}

bool emptyOfPeople(const json& room) {
  return objectOf(room, "viewers").empty() && objectOf(room, "players").empty();
}

// A viewer leaves: the admin passes on, a start being confirmed is called off
// when it concerned the one who left; a room left by everybody is removed.
void leave(json& room, const std::string& uid, std::int64_t now) {
  bool wasViewer = has(room, "viewers", uid);
  // The uid must be out of "viewers" before nextAdmin runs, or a leaving admin could be chosen
  // again.
  objectAt(room, "viewers").erase(uid);
  objectAt(room, "joined").erase(uid);
  eraseEmpty(room, "viewers");
  eraseEmpty(room, "joined");
  bool wasAdmin = adminOf(room) == uid;
  if (wasAdmin) {
    // With no viewer left the room has no admin, and the next caller of roomViewer becomes it.
    std::string next = nextAdmin(room);
    if (next.empty())
      room.erase("admin");
    else
      room["admin"] = {{"uid", next}};
  }
  // The "confirmed" test has to come before setStatus, which erases that list. A viewer who was
  // not asked to confirm can leave without calling off the start.
  if (asking(room) && (wasAdmin || has(room, "confirmed", uid)))
    setStatus(room, "waiting", now, "left");
  (void)wasViewer;
  // A follow-up room stays for the players still coming; its timed rules remove it.
  if (emptyOfPeople(room) && !room.contains("follows")) room = nullptr;
}

std::optional<rules::GameDoc> documentOf(const json& room) {
  auto it = room.find("data");
  if (it == room.end()) return std::nullopt;
  // A document that does not parse is treated like an absent one, so callers have one case to
  // handle.
  auto d = rules::parseGameDoc(*it);
  if (!d) return std::nullopt;
  return std::move(d).value();
}

bool isPointer(const json& room) {
  auto it = room.find("data");
  // After writeFollowUp, "data" holds a pointer in place of a game while the status stays
  // "playing"; this key tells the two apart.
  return it != room.end() && it->is_object() && it->contains("newRoomID");
}

std::vector<std::string> presentOf(const json& room) {
  std::vector<std::string> out;
  for (const auto& [uid, v] : objectOf(room, "players").items()) out.push_back(uid);
  return out;
}

// The seat after `from` among present players, bounded by the seats; -1 when
// nobody else is present.
int nextPresent(const rules::Table& t, int from, const std::vector<std::string>& present) {
  const std::size_t n = t.seats.size();
  // Walks the seats in order and wraps round, stopping before it reaches `from` again. With 4
  // seats and `from` 2 it tries 3, 0 and 1.
  for (std::size_t k = 1; k < n; ++k) {
    std::size_t i = (std::size_t(from) + k) % n;
    if (std::find(present.begin(), present.end(), t.seats[i].uid) != present.end()) return int(i);
  }
  return -1;
}

bool inPlay(const rules::GameDoc& d) {
  // Asks the rules on the table that Dominoes_read builds from the document; false once the round
  // or the match has ended.
  return rules::Dominoes_endCheck(rules::Dominoes_read(d)).kind == rules::EndCheckKind::Turn;
}

// The turn given to `seat`: every client applies it, the previous mover
// included, because it names no last move.
void giveTurn(json& room, rules::GameDoc doc, int seat, std::int64_t now) {
  doc.table.playerTurn = seat;
  doc.lastMove.reset();
  // The new timestamp restarts the idle count in roomTick, so the new holder gets a full period to
  // move.
  doc.timestamp = now;
  room["data"] = rules::toJson(doc);
}

void writeDeal(json& room, Deal deal, std::int64_t now) {
  deal.document.timestamp = now;
  room["data"] = rules::toJson(deal.document);
  // An empty draw pile must erase the key, or the previous round's draw order would stay in the
  // record.
  if (deal.boneyard.empty())
    room.erase("boneyard");
  else
    room["boneyard"] = boneyardJson(deal.boneyard);
}

// A player leaves the match (dropped or gone): the turn passes on when it
// was theirs; the room goes when nobody is left in it.
void removePlayer(json& room, const std::string& uid, std::int64_t now) {
  // Erased first so that presentOf no longer lists this player when the next seat is looked up.
  objectAt(room, "players").erase(uid);
  eraseEmpty(room, "players");
  if (auto d = documentOf(room); d && inPlay(*d) && d->table.turnSeat().uid == uid) {
    int next = nextPresent(d->table, d->table.playerTurn, presentOf(room));
    // When nobody else is present the document stays as it is; the room then has no players and is
    // removed below.
    if (next >= 0) giveTurn(room, *d, next, now);
  }
  if (has(room, "viewers", uid)) leave(room, uid, now);
  // leave may already have made the room null, hence the check. Otherwise a room without players
  // goes even if viewers remain.
  if (!room.is_null() && objectOf(room, "players").empty()) room = nullptr;
}

// The returned pointer points into `holder`, so it is valid only while the caller keeps that
// object and does not reassign it.
const rules::GameDoc* turnDocument(const json& room, std::optional<rules::GameDoc>& holder) {
  if (statusOf(room) != "playing") return nullptr;
  holder = documentOf(room);
  return holder ? &*holder : nullptr;
}

}  // namespace

Outcome Outcome::refuse(unsigned status, std::string message) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {400, "INVALID_ARGUMENT"}, {401, "UNAUTHENTICATED"},     {403, "PERMISSION_DENIED"},
      {404, "NOT_FOUND"},        {409, "FAILED_PRECONDITION"}, {429, "RESOURCE_EXHAUSTED"},
      {500, "INTERNAL"},         {503, "UNAVAILABLE"}};
  Refusal r;
  r.status = status;
  // A status outside the table keeps the default name of Refusal: 404 gives "NOT_FOUND", but 418
  // would give "INVALID_ARGUMENT".
  for (const auto& [s, n] : kNames)
    if (s == status) r.name = n;
  r.message = std::move(message);
  return Outcome{std::move(r), json::object()};
}

json newRoom(const std::string& name, bool isPrivate, const MatchInit& init,
             const std::string& creator, std::int64_t now) {
  json room = {
      {"status", "waiting"},
      {"name", name},
      {"matchInitData", {{"rules", rules::toInt(init.rules)}, {"maxPlayers", init.maxPlayers}}},
      {"created", now},
      {"statusTime", now}};
  // Written only when true, because roomListed tests for the presence of the key, not its value.
  if (isPrivate) room["private_"] = true;
  // Without a creator the room starts with no people in it, so roomTick counts it as empty from
  // "created" on until somebody enters.
  if (!creator.empty()) {
    room["admin"] = {{"uid", creator}};
    room["viewers"] = {{creator, now}};
    room["joined"] = {{creator, now}};
  }
  return room;
}

Outcome roomViewer(json& room, const std::string& roomId, const Context& c) {
  json answer = {{"event", "OnlineRoom_viewer"}, {"roomID", roomId}};
  // Viewers call this repeatedly to stay present, so someone already in the room, or a player of
  // its match, skips the "playing" and "full" checks. A player who had dropped out of "viewers"
  // can thus come back during the match.
  bool known = has(room, "viewers", c.caller) || has(room, "players", c.caller);
  if (!known) {
    // Answered 200 like a missing room, so the room screen can say why.
    if (statusOf(room) == "playing") {
      answer["error"] = "playing";
      return Outcome::ok(answer);
    }
    // Counts those already inside: with a limit of 4, the fourth viewer still enters and the fifth
    // gets "full".
    if (int(objectOf(room, "viewers").size()) >= maxPlayersOf(room)) {
      answer["error"] = "full";
      return Outcome::ok(answer);
    }
    objectAt(room, "joined")[c.caller] = c.now;
  } else if (!has(room, "joined", c.caller)) {
    // Set only when missing. Refreshing it on each call would lose the order of arrival that
    // nextAdmin relies on.
    objectAt(room, "joined")[c.caller] = c.now;
  }
  objectAt(room, "viewers")[c.caller] = c.now;
  if (adminOf(room).empty()) room["admin"] = {{"uid", c.caller}};
  // Built after the changes, so the caller sees their own entry and, where it applies, their new
  // role as admin.
  answer["onlineRoom"] = roomSeenBy(room, c.caller);
  return Outcome::ok(answer);
}

Outcome roomStartRequest(json& room, const Context& c, const json& playerList) {
  if (adminOf(room) != c.caller) return forbidden("Only the room's admin asks to start");
  if (statusOf(room) != "waiting") return conflict("The room is not waiting for a start");
  std::string problem;
  auto list = uidListOf(playerList, &problem);
  if (!list) return badRequest(problem);
  if (std::find(list->begin(), list->end(), c.caller) == list->end())
    return badRequest("\"playerList\" must include the admin");
  for (const auto& uid : *list)
    if (!has(room, "viewers", uid))
      return badRequest("\"playerList\" names a player not in the room");
  if (list->size() < 2) return badRequest("A match needs at least 2 players");
  if (int(list->size()) > maxPlayersOf(room))
    return badRequest("\"playerList\" holds more players than the room takes");
  json confirmed = json::object();
  // Asking to start counts as the admin's own yes: admin a with players b and c gives a 1, b 0, c
  // 0.
  for (const auto& uid : *list) confirmed[uid] = uid == c.caller ? 1 : 0;
  room["confirmed"] = confirmed;
  setStatus(room, "confirmations", c.now);
  room["statusUntil"] = c.now + c.periods.confirmations;
  return Outcome::ok({{"event", "OnlineRoom_startRequest"}});
}

Outcome roomConfirmation(json& room, const Context& c, const json& confirmation) {
  auto yes = truthValue(confirmation);
  if (!yes) return badRequest("\"confirmation\" must be 1 or 0");
  if (!asking(room)) return conflict("No start is being confirmed");
  if (!has(room, "confirmed", c.caller)) return forbidden("This player was not asked to confirm");
  json answer = {{"event", "OnlineRoom_confirmation"}};
  // One no is enough, and it also counts in "admin_confirmation", after everybody has said yes.
  if (!*yes) {
    setStatus(room, "waiting", c.now, "declined");
    return Outcome::ok(answer);
  }
  // A late or repeated yes changes nothing here; going on would call setStatus again and restart
  // the admin's time limit.
  if (statusOf(room) == "admin_confirmation") return Outcome::ok(answer);
  json& confirmed = objectAt(room, "confirmed");
  confirmed[c.caller] = 1;
  // With a at 1 and b at 0, the yes from b makes every value 1 and passes the room on to the
  // admin.
  bool all =
      std::all_of(confirmed.begin(), confirmed.end(), [](const json& v) { return number(v) == 1; });
  if (all) {
    setStatus(room, "admin_confirmation", c.now);
    room["statusUntil"] = c.now + c.periods.adminConfirmation;
  }
  return Outcome::ok(answer);
}

Outcome roomStart(json& room, const Context& c, const json& initData) {
  if (adminOf(room) != c.caller) return forbidden("Only the room's admin starts the match");
  // This status is reached only through roomConfirmation, so nobody can be dealt into a match
  // before all who were asked agreed.
  if (statusOf(room) != "admin_confirmation")
    return conflict("The players have not all confirmed the start");
  auto doc = rules::parseGameDoc(initData);
  if (!doc) return badRequest("\"initData\": " + doc.error());
  const rules::Table& t = doc->table;
  if (!t.empty() || doc->lastMove) return badRequest("\"initData\" is not a freshly dealt match");
  if (t.rules != rulesOf(room)) return badRequest("\"initData\" is dealt for other rules");
  // Compared as sets, so the admin may seat the players in any order, but can neither add nor
  // leave out one who was asked.
  std::set<std::string> seats, asked;
  for (const auto& s : t.seats) seats.insert(s.uid);
  for (const auto& [uid, v] : objectOf(room, "confirmed").items()) asked.insert(uid);
  if (seats != asked) return conflict("\"initData\" is not dealt for the confirmed players");
  // Only "order" and the rules are taken from the admin's deal.
  rules::GameDoc base;
  base.table = t;
  // Points sent by the client are zeroed and `extra` is rebuilt below, so neither carries over
  // into the match.
  for (auto& s : base.table.seats) s.points = 0;
  base.extra = {{"matchInitData", {{"rules", rules::toInt(t.rules)}}}};
  // The tiles come from the server's generator, so `c.rng` must not be null here.
  Deal deal = dealRound(std::move(base), true, *c.rng);
  writeDeal(room, std::move(deal), c.now);
  json players = json::object();
  // Each player starts with a fresh heartbeat, as an absent or old one would let others take the
  // turn at once.
  for (const auto& uid : seats) players[uid] = c.now;
  room["players"] = players;
  setStatus(room, "playing", c.now);
  // setStatus clears this list only on the way back to "waiting", so a successful start has to do
  // it here.
  room.erase("confirmed");
  return Outcome::ok({{"event", "OnlineRoom_start"}});
}

Outcome roomSetPrivate(json& room, const Context& c, const json& value) {
  auto yes = truthValue(value);
  if (!yes) return badRequest("\"private_\" must be 1 or 0");
  if (adminOf(room) != c.caller) return forbidden("Only the room's admin sets its privacy");
  if (*yes)
    room["private_"] = true;
  else
    room.erase("private_");
  return Outcome::ok();
}

Outcome roomExit(json& room, const Context& c) {
  // Leaving a room one is not in succeeds without a change. An entry in "players" is not touched;
  // gameExit handles that.
  if (has(room, "viewers", c.caller)) leave(room, c.caller, c.now);
  return Outcome::ok();
}

Outcome gameJumpTurn(json& room, const Context& c, const json& newPlayerTurn) {
  if (!isUid(newPlayerTurn)) return badRequest("\"newPlayerTurn\" must be a uid");
  if (!has(room, "players", c.caller)) return forbidden("Only the match's players ask for a jump");
  std::optional<rules::GameDoc> holder;
  const rules::GameDoc* d = turnDocument(room, holder);
  if (!d || !inPlay(*d)) return conflict("No turn is being played");
  const std::string& turn = d->table.turnSeat().uid;
  const json& players = objectOf(room, "players");
  auto beat = players.find(turn);
  // A turn holder who is no longer in "players" counts as lagging, whatever the clock says.
  bool lags = beat == players.end() || c.now - number(*beat) > c.periods.jumpTurn;
  if (!lags) return conflict("The turn holder's heartbeat is recent");
  int next = nextPresent(d->table, d->table.playerTurn, presentOf(room));
  if (next < 0) return conflict("Nobody else is present to take the turn");
  // The request's uid only has to agree with the seat worked out here; it cannot choose another.
  // With seats a, b, c, the turn at a and b gone, only c is accepted.
  if (d->table.seats[std::size_t(next)].uid != newPlayerTurn.get<std::string>())
    return conflict("The turn goes to the next present player");
  giveTurn(room, *d, next, c.now);
  return Outcome::ok();
}

Outcome gameDropPlayer(json& room, const Context& c, const json& player) {
  if (!isUid(player)) return badRequest("\"player\" must be a uid");
  if (!has(room, "players", c.caller)) return forbidden("Only the match's players ask for a drop");
  if (statusOf(room) != "playing") return conflict("No match is being played");
  const std::string uid = player.get<std::string>();
  const json& players = objectOf(room, "players");
  auto beat = players.find(uid);
  if (beat == players.end()) return conflict("That player is not in the match");
  // A heartbeat exactly as old as the limit still protects the player: with a limit of 30, an age
  // of 30 is refused and 31 is dropped.
  if (c.now - number(*beat) <= c.periods.dropPlayer)
    return conflict("That player's heartbeat is recent");
  removePlayer(room, uid, c.now);
  return Outcome::ok();
}

Outcome gameExit(json& room, const Context& c) {
  // removePlayer also takes the caller out of "viewers", so the second branch is only for those
  // who are not in the match.
  if (has(room, "players", c.caller))
    removePlayer(room, c.caller, c.now);
  else if (has(room, "viewers", c.caller))
    leave(room, c.caller, c.now);
  return Outcome::ok();
}

TickWork roomTick(json& room, const Context& c) {
  TickWork work;
  const RoomPeriods& p = c.periods;
  // The uids are collected first because leave erases from "viewers", which must not happen while
  // that object is being iterated.
  std::vector<std::string> gone;
  for (const auto& [uid, seen] : objectOf(room, "viewers").items())
    if (c.now - number(seen) > p.viewerGone) gone.push_back(uid);
  for (const auto& uid : gone) {
    if (room.is_null()) return work;
    leave(room, uid, c.now);
  }
  if (room.is_null()) return work;
  // Read after the departures, since leave may just have called off a start. It is not refreshed
  // below, so a start timed out here continues to the empty-room check.
  std::string status = statusOf(room);
  std::int64_t since = c.now - timeAt(room, "statusTime");
  if ((status == "confirmations" && since > p.confirmations) ||
      (status == "admin_confirmation" && since > p.adminConfirmation))
    setStatus(room, "waiting", c.now, "timeout");

  if (status == "playing") {
    if (isPointer(room)) {
      // The finished room stays while its players are seen in it (on the
      // winner popup, slow to move on): they read the pointer from here.
      std::int64_t seen = number(room["data"]["timestamp"]);
      for (const auto& [uid, beat] : objectOf(room, "players").items())
        seen = std::max(seen, number(beat));
      // Counts from the latest of the pointer's timestamp and the players' heartbeats, so one
      // player who is still seen keeps the room for all.
      if (c.now - seen > p.finishedRoom) {
        room = nullptr;
        return work;
      }
      // Reported on every tick while the pointer stands, not just once.
      work.followUpRoom = text(room["data"], "newRoomID");
      return work;
    }
    const json& players = objectOf(room, "players");
    std::int64_t latest = 0;
    for (const auto& [uid, beat] : players.items()) latest = std::max(latest, number(beat));
    std::int64_t lastWrite = latest;
    auto d = documentOf(room);
    if (d) lastWrite = std::max(lastWrite, number(d->timestamp));
    // Either a heartbeat or a write of the document keeps the match alive; it is abandoned when
    // the newer of the two is too old.
    if (players.empty() || c.now - lastWrite > p.abandonedRoom) {
      room = nullptr;
      return work;
    }
    // Without a readable document no turn can be passed, so the room just stays until the check
    // above removes it.
    if (!d) return work;
    std::int64_t idle = c.now - number(d->timestamp);
    rules::Table t = rules::Dominoes_read(*d);
    rules::EndCheck end = rules::Dominoes_endCheck(t);
    if (end.kind == rules::EndCheckKind::Turn) {
      const std::string& turn = t.turnSeat().uid;
      // An absent holder loses the turn at once, a present one only after the idle limit. With
      // seats a, b, c and the turn at an absent a, it goes to b if present, otherwise to c.
      if (!players.contains(turn) || idle >= p.idleTurn) {
        int next = nextPresent(d->table, d->table.playerTurn, presentOf(room));
        if (next >= 0) giveTurn(room, *d, next, c.now);
      }
      return work;
    }
    // Tried before the follow-up: a deal returned here means the match goes on, and the old
    // document is replaced by the new round.
    if (auto deal = nextFivesRound(*d, *c.rng)) {
      writeDeal(room, std::move(*deal), c.now);
      return work;
    }
    // The match is over: the player whose turn it would be opens the
    // follow-up room; when that player is gone or slow, the service does.
    const std::string& meant = t.turnSeat().uid;
    if (!players.contains(meant) || idle > p.followUp) {
      work.openFollowUp = true;
      work.creator = meant;
    }
    return work;
  }
  if (emptyOfPeople(room)) {
    // A follow-up room waits for as long as the finished match's players are
    // in their finished room, and a while after (they are on their way).
    if (c.followedAwaited && c.now - timeAt(room, "awaited") >= p.emptyRoom / 4)
      room["awaited"] = c.now;
    // "awaited" is rewritten only when a quarter of the period old, which spares a write on every
    // tick. With a period of 60, the stamp is under 15 old at the last tick that still sees
    // players, so the room stays more than 45 after it.
    std::int64_t since = std::max(timeAt(room, "created"), timeAt(room, "awaited"));
    if (c.now - since > p.emptyRoom) room = nullptr;
  }
  return work;
}

bool writeFollowUp(json& room, const std::string& newRoomId, std::int64_t now) {
  // Refusing a room that already holds a pointer makes the first follow-up win; a second call
  // cannot send players to a different room.
  if (statusOf(room) != "playing" || isPointer(room)) return false;
  auto it = room.find("data");
  if (it == room.end() || !db::roomMatchFinished(*it)) return false;
  room["data"] = {{"timestamp", now}, {"newRoomID", newRoomId}};
  room.erase("boneyard");
  return true;
}

bool markFollowUp(json& room, const std::string& finishedId) {
  // The first mark stays: a later call with another finished room returns false and changes
  // nothing.
  if (!room.is_object() || statusOf(room) != "waiting" || room.contains("follows")) return false;
  room["follows"] = finishedId;
  return true;
}

std::string followedRoomOf(const json& room) {
  return room.is_object() ? text(room, "follows") : std::string();
}

bool awaitsFollowUp(const json& finished, const std::string& followUpId) {
  if (!finished.is_object() || !isPointer(finished)) return false;
  // The finished room must name this very follow-up, so a room that merely claims to follow it is
  // not kept waiting.
  return text(finished.at("data"), "newRoomID") == followUpId &&
         !objectOf(finished, "players").empty();
}

bool roomListed(const json& room) {
  return room.is_object() && !room.contains("private_") && statusOf(room) == "waiting" &&
         int(objectOf(room, "viewers").size()) < maxPlayersOf(room);
}

json roomSummary(const json& room) {
  json s = json::object();
  // Only keys present in the record are copied, so a public room's summary has no "private_".
  for (const char* key : {"name", "viewers", "matchInitData", "status", "private_"}) {
    auto it = room.find(key);
    if (it != room.end()) s[key] = *it;
  }
  return s;
}

json roomSeenBy(const json& room, const std::string& uid) {
  // Works on a copy, so the stored record keeps the keys removed for this caller.
  json seen = room;
  if (!has(room, "players", uid)) {
    seen.erase("data");
    seen.erase("boneyard");
  }
  return seen;
}

json roomPatch(const json& before, const json& after) {
  json patch = json::object();
  for (const auto& [key, value] : after.items()) {
    auto old = before.find(key);
    if (old != before.end() && *old == value) continue;
    // Going child by child keeps an update from overwriting entries that did not change. From a 1,
    // b 2 to a 5 under "viewers", the patch holds "viewers/a" 5 and "viewers/b" null. An object
    // that became empty is written whole instead.
    if (old != before.end() && old->is_object() && value.is_object() && !value.empty()) {
      for (const auto& [k, v] : value.items()) {
        auto o = old->find(k);
        if (o == old->end() || *o != v) patch[key + "/" + k] = v;
      }
      for (const auto& [k, v] : old->items())
        if (!value.contains(k)) patch[key + "/" + k] = nullptr;
      continue;
    }
    patch[key] = value;
  }
  // A null value stands for a removed key. When `after` is null, the loop above does nothing and
  // every key of `before` is set to null here.
  for (const auto& [key, value] : before.items())
    if (!after.contains(key)) patch[key] = nullptr;
  return patch;
}

}  // namespace server::rooms
