/*
 * Judges a successor by rebuilding what it claims from the earlier document. The public check
 * first settles that seats and rules agree, because the helpers index both seat lists with the
 * same numbers. The end check of the earlier table then picks the path: a new round, a pass on
 * time-out or a move. A move is split into tiles drawn and tile laid, and both are replayed on a
 * copy that must end up equal to the later document's table.
 */
#include "rules/successor.h"

#include <algorithm>

#include "rules/move.h"
#include "rules/turns.h"

namespace rules {

namespace {

bool sameSeats(const Table& a, const Table& b) {
  if (a.seats.size() != b.seats.size()) return false;
  for (std::size_t i = 0; i < a.seats.size(); ++i)
    if (a.seats[i].uid != b.seats[i].uid) return false;
  return true;
}

std::string checkNewRound(const Table& prev, const EndCheck& end, const GameDoc& next) {
  const Table& n = next.table;
  if (!n.empty()) return "a new round starts with an empty table";
  if (next.lastMove) return "a new round has no last move";
  if (n.playerTurn != end.seat) return "the round's winner opens the new round";
  const int per = handSize(n.seats.size());
  for (std::size_t i = 0; i < n.seats.size(); ++i) {
    // Only end.seat gains: with 40 points and an award of 15 it must hold 55, while the other
    // seats keep their scores.
    int want = prev.seats[i].points + (int(i) == end.seat ? end.award : 0);
    if (n.seats[i].points != want)
      return "seat \"" + n.seats[i].uid + "\" should hold " + std::to_string(want) + " points";
    if (n.seats[i].hand.size() != per)
      return "seat \"" + n.seats[i].uid + "\" should be dealt " + std::to_string(per) + " tiles";
  }
  return "";
}

// The seat after the one to move among those present (every seat when none
// is named); the one to move itself when nobody else is present.
int nextPresentSeat(const Table& t, const std::vector<std::string>& present) {
  if (present.empty()) return Dominoes_getNextPlayerTurn(t);
  const std::size_t n = t.seats.size();
  // k stops short of n, so the mover is returned only by the fallback. With four seats, seat 2 to
  // move and seats 0 and 2 present, k = 1 rejects seat 3 and k = 2 finds seat 0.
  for (std::size_t k = 1; k < n; ++k) {
    std::size_t i = (std::size_t(t.playerTurn) + k) % n;
    if (std::find(present.begin(), present.end(), t.seats[i].uid) != present.end()) return int(i);
  }
  return t.playerTurn;
}

std::string checkTimeOut(const Table& prev, const GameDoc& next,
                         const std::vector<std::string>& present) {
  // prev was read through Dominoes_read as well, so both maps are re-rooted alike before they are
  // compared.
  Table n = Dominoes_read(next);
  if (!(n.match == prev.match)) return "a turn passed on time-out leaves the table as it was";
  for (std::size_t i = 0; i < n.seats.size(); ++i)
    if (!(n.seats[i].hand == prev.seats[i].hand) || n.seats[i].points != prev.seats[i].points)
      return "a turn passed on time-out leaves every hand and score as it was";
  int to = nextPresentSeat(prev, present);
  if (to == prev.playerTurn) return "nobody else is left to take the turn";
  if (n.playerTurn != to) return "the turn passes to the next seat";
  return "";
}

// The tiles the mover drew, in order, read from the hands before and after.
bool drawnTiles(const Hand& before, const Hand& after, const std::optional<Tile>& played,
                const Table& prev, std::vector<Tile>& drawn) {
  // Hands must keep their order and grow at the end: what remains of the old hand opens the new
  // one, and the rest was drawn. From 12 25 to 12 34 with 25 played, 12 is kept and 34 was drawn.
  std::vector<Tile> kept = before.tiles();
  bool playedFromHand = played && before.contains(*played);
  if (playedFromHand) kept.erase(std::find(kept.begin(), kept.end(), *played));
  std::vector<Tile> now = after.tiles();
  if (now.size() < kept.size() || !std::equal(kept.begin(), kept.end(), now.begin())) return false;
  drawn.assign(now.begin() + std::ptrdiff_t(kept.size()), now.end());
  if (played && !playedFromHand) {
    // Neither hand shows this tile, so the boneyard before the move is the only place that can
    // vouch for it.
    if (!(boneyardMask(prev) & maskOf(*played))) return false;
    drawn.push_back(*played);  // drawn last, then laid at once
  }
  return true;
}

std::string checkMove(const GameDoc& prevDoc, const Table& prev, const GameDoc& next,
                      const std::optional<std::vector<Tile>>& drawOrder) {
  const LastMove& last = *next.lastMove;
  const Seat& mover = prev.turnSeat();
  if (last.player_uid != mover.uid) return "only \"" + mover.uid + "\" may move now";
  const Seat& after = next.table.seats[std::size_t(prev.playerTurn)];
  std::vector<Tile> drawn;
  if (!drawnTiles(mover.hand, after.hand, last.dominoe, prev, drawn))
    return "the mover's hand does not follow from the move";
  if (int(drawn.size()) != last.draw) return "\"draw\" does not count the tiles drawn";
  if (drawOrder && !drawn.empty()) {
    // Taken once, before the draws, so that list entries already in a hand or on the table are
    // skipped. With 01 laid, the list 01 23 45 allows two draws only as 23, then 45.
    const TileMask left = boneyardMask(prev);
    std::size_t i = 0;
    for (Tile t : *drawOrder) {
      if (i == drawn.size()) break;
      if (!(left & maskOf(t))) continue;
      if (!(t == drawn[i])) return "the tiles drawn are not the next ones of the boneyard";
      ++i;
    }
    if (i != drawn.size()) return "the tiles drawn are not the next ones of the boneyard";
  }

  GameDoc doc = prevDoc;
  for (Tile tile : drawn) {
    // Read again for each draw because the hand has grown; a playable tile at this point rules out
    // the draw that follows.
    Table t = Dominoes_read(doc);
    if (validMask(t, t.turnSeat().hand.mask()) != 0)
      return "a tile was drawn while a tile in hand was playable";
    auto d = Dominoes_draw(doc, tile);
    if (!d) return d.error();
    doc = std::move(d).value();
  }
  Table want = Dominoes_read(next);
  std::string why = "the move does not give this table";
  // The line played is not taken from the last move, so each is tried until one gives exactly the
  // later table and last move. A pass does not depend on the line and gets one attempt.
  for (LineKey k : kLineKeys) {
    auto moved = Dominoes_Move(doc, Move{last.dominoe, k}, last.draw);
    if (!moved) {
      why = moved.error();
      if (!last.dominoe) break;
      continue;
    }
    if (Dominoes_read(*moved) == want && moved->lastMove == next.lastMove) return "";
    if (!last.dominoe) break;
  }
  return why;
}

}  // namespace

std::string Dominoes_checkSuccessor(const GameDoc& prevDoc, const GameDoc& next) {
  return Dominoes_checkSuccessor(prevDoc, next, SuccessorLimits{});
}

std::string Dominoes_checkSuccessor(const GameDoc& prevDoc, const GameDoc& next,
                                    const SuccessorLimits& limits) {
  Table prev = Dominoes_read(prevDoc);
  if (!sameSeats(prev, next.table)) return "the seats of the match cannot change";
  if (prev.rules != next.table.rules) return "the rules of the match cannot change";
  EndCheck end = Dominoes_endCheck(prev);
  // This looks at the earlier table, so once a round is over neither a move nor a time-out pass is
  // accepted.
  switch (end.kind) {
    case EndCheckKind::Winner:
      return "the match is over";
    case EndCheckKind::RoundEnd:
    case EndCheckKind::Blocked:
      if (prev.rules != Variant::Fives) return "the match is over";
      if (!limits.newRounds) return "the next round is dealt by the host";
      return checkNewRound(prev, end, next);
    case EndCheckKind::Turn:
      break;
  }
  if (!next.lastMove) return checkTimeOut(prev, next, limits.present);
  return checkMove(prevDoc, prev, next, limits.drawOrder);
}

}  // namespace rules
