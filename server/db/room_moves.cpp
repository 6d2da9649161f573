/*
 * Judges whether one player's proposed game document may replace the stored one, giving a reason
 * as text, where "" means allowed. The stored document is parsed first and its turn holder
 * compared with the writer; after that a proposal is either the small follow-up pointer or a full
 * document. A full document passes the time, fixed-field and time-out checks here before the rules
 * core judges the move itself. The process-wide time-out is not read by these checks: the caller
 * copies it into the context.
 */
#include "server/db/room_moves.h"

#include <atomic>

#include "rules/game_doc.h"
#include "rules/successor.h"
#include "rules/turns.h"

namespace server::db {

namespace {

// In Fives a finished round ends the match only when the award lifts the seat to the target: a
// seat 10 points short with an award of 15 is done, with an award of 5 it is not.
bool matchFinished(const rules::Table& t) {
  rules::EndCheck e = rules::Dominoes_endCheck(t);
  if (e.kind == rules::EndCheckKind::Winner) return true;
  if (t.rules != rules::Variant::Fives) return e.kind != rules::EndCheckKind::Turn;
  // The last round's award may be what reaches the target.
  return e.kind != rules::EndCheckKind::Turn &&
         t.seats[std::size_t(e.seat)].points + e.award >= rules::kFivesTarget;
}

// Exactly two fields: with a third one the proposal is parsed as a full game document instead.
bool isFollowUp(const nlohmann::json& p) {
  if (!p.is_object() || p.size() != 2) return false;
  auto ts = p.find("timestamp"), room = p.find("newRoomID");
  return ts != p.end() && ts->is_number() && room != p.end() && room->is_string() &&
         !room->get<std::string>().empty();
}

std::int64_t timeOf(const nlohmann::json& ts) {
  return ts.is_number() ? ts.get<std::int64_t>() : 0;
}

}  // namespace

bool roomMatchFinished(const nlohmann::json& document) {
  auto d = rules::parseGameDoc(document);
  return d && matchFinished(rules::Dominoes_read(*d));
}

std::string roomDocumentProblem(const nlohmann::json& current, const nlohmann::json& proposed,
                                std::string_view uid, const RoomMoveContext& context) {
  auto c = rules::parseGameDoc(current);
  if (!c) return "the stored document is no game";
  if (c->table.seats[std::size_t(c->table.playerTurn)].uid != uid)
    return "only the player who holds the turn writes the document";
  if (isFollowUp(proposed)) {
    if (!matchFinished(rules::Dominoes_read(*c))) return "the match is not over";
    // A nowMs of 0 skips this comparison.
    if (context.nowMs && timeOf(proposed["timestamp"]) != context.nowMs)
      return "\"timestamp\" must be the server's time";
    return "";
  }
  auto p = rules::parseGameDoc(proposed);
  if (!p) return p.error();
  if (context.nowMs && timeOf(p->timestamp) != context.nowMs)
    return "\"timestamp\" must be the server's time";
  if (p->extra != c->extra || p->dataExtra != c->dataExtra)
    return "\"matchInitData\" and the other fields of the match cannot change";
  rules::SuccessorLimits limits;
  limits.present = context.present;
  limits.newRounds = false;
  if (context.boneyard.is_array()) {
    auto order = rules::parseTileList(context.boneyard);
    if (!order) return "the room's boneyard list is damaged";
    limits.drawOrder = std::move(order).value();
  } else {
    limits.drawOrder.emplace();  // no list: nothing may be drawn
  }
  // Without a lastMove the proposal is a pass on time-out. With 25000 ms and a document stored at
  // 100000, a pass at 124999 is refused and one at 125000 goes on to the successor check.
  if (!p->lastMove && context.nowMs - timeOf(c->timestamp) < context.moveTimeOutMs &&
      rules::Dominoes_endCheck(rules::Dominoes_read(*c)).kind == rules::EndCheckKind::Turn)
    return "the turn may be passed on time-out only once it is " +
           std::to_string(context.moveTimeOutMs) + " ms old";
  return rules::Dominoes_checkSuccessor(*c, *p, limits);
}

namespace {
// Atomic, so it may be set while other threads read it.
std::atomic<std::int64_t> moveTimeOut{kMoveTimeOutMs};
}  // namespace

void setRoomMoveTimeOut(std::int64_t ms) {
  moveTimeOut = ms;
}

std::int64_t roomMoveTimeOut() {
  return moveTimeOut;
}

bool roomDocumentSuccessorAllowed(const nlohmann::json& current, const nlohmann::json& proposed,
                                  std::string_view uid, const RoomMoveContext& context) {
  return roomDocumentProblem(current, proposed, uid, context).empty();
}

}  // namespace server::db
