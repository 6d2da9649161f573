#include "server/db/room_moves.h"

#include <algorithm>

#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/turns.h"

namespace server::db {

namespace {

// Same table, hands compared as sets: the order of a hand is the client's.
bool sameTable(const rules::Table& a, const rules::Table& b) {
  if (a.rules != b.rules || a.playerTurn != b.playerTurn || a.seats.size() != b.seats.size())
    return false;
  for (std::size_t i = 0; i < a.seats.size(); ++i) {
    const auto &x = a.seats[i], &y = b.seats[i];
    if (x.uid != y.uid || x.points != y.points || x.hand.mask() != y.hand.mask()) return false;
  }
  return a.match == b.match;
}

bool sameSeats(const rules::Table& a, const rules::Table& b) {
  if (a.rules != b.rules || a.seats.size() != b.seats.size()) return false;
  for (std::size_t i = 0; i < a.seats.size(); ++i)
    if (a.seats[i].uid != b.seats[i].uid) return false;
  return true;
}

bool matchFinished(const rules::Table& t) {
  rules::EndCheck e = rules::Dominoes_endCheck(t);
  if (e.kind == rules::EndCheckKind::Winner) return true;
  if (t.rules != rules::kRulesFives) return e.kind == rules::EndCheckKind::Blocked;
  // The last round's award may be what reaches the target.
  return e.kind != rules::EndCheckKind::Turn &&
         t.seats[std::size_t(e.seat)].points + e.award >= rules::kFivesTarget;
}

bool isFollowUp(const nlohmann::json& p) {
  if (!p.is_object() || p.size() != 2) return false;
  auto ts = p.find("timestamp"), room = p.find("newRoomID");
  return ts != p.end() && ts->is_number() && room != p.end() && room->is_string() &&
         !room->get<std::string>().empty();
}

bool isMove(const rules::GameDoc& c, const rules::GameDoc& p, std::string_view uid) {
  const rules::LastMove& lm = *p.lastMove;
  if (lm.player_uid != uid || lm.draw < 0 || lm.draw > rules::kTileCount) return false;
  rules::Table ct = rules::Dominoes_read(c), pt = rules::Dominoes_read(p);
  if (!sameSeats(ct, pt)) return false;
  int seat = ct.playerTurn;
  rules::TileMask before = ct.seats[std::size_t(seat)].hand.mask();
  rules::TileMask after =
      pt.seats[std::size_t(seat)].hand.mask() | (lm.dominoe ? rules::maskOf(*lm.dominoe) : 0);
  if ((before & ~after) != 0) return false;  // a tile vanished from the hand
  rules::TileMask drawn = after & ~before;
  if (rules::countOf(drawn) != lm.draw || (drawn & ~rules::boneyardMask(ct)) != 0) return false;
  rules::GameDoc d = c;
  for (int i = 0; i < rules::kTileCount; ++i) {
    rules::Tile t{static_cast<std::uint8_t>(i)};
    if (!(drawn & rules::maskOf(t))) continue;
    auto next = rules::Dominoes_draw(d, t);
    if (!next) return false;
    d = std::move(next).value();
  }
  auto tryMove = [&](const rules::Move& m) {
    auto r = rules::Dominoes_Move(d, m, lm.draw);
    return r && r->lastMove == p.lastMove && sameTable(rules::Dominoes_read(*r), pt);
  };
  if (!lm.dominoe) return tryMove(rules::Move{});
  for (rules::LineKey k : rules::kLineKeys)
    if (tryMove(rules::Move{lm.dominoe, k})) return true;
  return false;
}

bool isTimeOutPass(const rules::GameDoc& c, const rules::GameDoc& p,
                   const std::vector<std::string>& present) {
  rules::Table ct = rules::Dominoes_read(c), pt = rules::Dominoes_read(p);
  if (!sameSeats(ct, pt)) return false;
  // The next seat in order that is still present.
  std::size_t n = ct.seats.size();
  int next = -1;
  for (std::size_t k = 1; k <= n; ++k) {
    std::size_t i = (std::size_t(ct.playerTurn) + k) % n;
    if (std::find(present.begin(), present.end(), ct.seats[i].uid) != present.end()) {
      next = int(i);
      break;
    }
  }
  if (next < 0 || next == ct.playerTurn) return false;
  ct.playerTurn = next;
  return sameTable(ct, pt);
}

bool isNewFivesRound(const rules::GameDoc& c, const rules::GameDoc& p) {
  rules::Table ct = rules::Dominoes_read(c), pt = rules::Dominoes_read(p);
  if (ct.rules != rules::kRulesFives || !sameSeats(ct, pt) || !pt.empty()) return false;
  rules::EndCheck e = rules::Dominoes_endCheck(ct);
  if (e.kind != rules::EndCheckKind::RoundEnd && e.kind != rules::EndCheckKind::Blocked)
    return false;
  const int per = rules::handSize(pt.seats.size());
  for (std::size_t i = 0; i < pt.seats.size(); ++i) {
    if (pt.seats[i].hand.size() != per) return false;
    int was = ct.seats[i].points, now = pt.seats[i].points;
    bool ok = now == was || (int(i) == e.seat && now == was + e.award);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool roomDocumentSuccessorAllowed(const nlohmann::json& current, const nlohmann::json& proposed,
                                  std::string_view uid, const std::vector<std::string>& present) {
  auto c = rules::parseGameDoc(current);
  if (!c) return false;
  if (c->table.seats.empty() || c->table.seats[std::size_t(c->table.playerTurn)].uid != uid)
    return false;
  if (isFollowUp(proposed)) return matchFinished(rules::Dominoes_read(*c));
  auto p = rules::parseGameDoc(proposed);
  if (!p) return false;
  if (p->lastMove) return isMove(*c, *p, uid);
  return isTimeOutPass(*c, *p, present) || isNewFivesRound(*c, *p);
}

}  // namespace server::db
