/*
 * Answers turn and end-of-round questions from a table, mostly with bit masks over tiles and pips.
 * Open ends become a pip set, a lookup table turns that set into the tiles that fit, and masking
 * with a hand gives the playable ones. The stuck check combines this with the boneyard mask, and
 * the end check calls the done and stuck checks in a fixed order.
 */
#include "rules/turns.h"

#include <bit>
#include <limits>

#include "rules/options.h"

namespace rules {

int firstPlayerPriority(Tile tile, Variant rules) {
  // Under Fives a double ranks one above a plain tile of equal score. In the other variants 66
  // ranks 6, 00 ranks 0 and every plain tile -1.
  if (rules == Variant::Fives) return fivesScore(tile.total()) + (tile.isDouble() ? 1 : 0);
  return tile.isDouble() ? tile.lo() : -1;
}

int Dominoes_firstPlayerTurn(const Table& t) {
  // The first entry added wins ties, so a strict comparison keeps the earliest seat.
  int best = std::numeric_limits<int>::min(), seat = 0;
  for (std::size_t i = 0; i < t.seats.size(); ++i)
    for (Tile tile : t.seats[i].hand) {
      int p = firstPlayerPriority(tile, t.rules);
      if (p > best) best = p, seat = int(i);
    }
  return seat;
}

int Dominoes_getNextPlayerTurn(const Table& t) {
  int n = int(t.seats.size());
  // Without seats, or with a turn index out of range, seat 0 is the answer.
  if (n == 0 || t.playerTurn < 0 || t.playerTurn >= n) return 0;
  return (t.playerTurn + 1) % n;
}

std::uint8_t openEndPips(const Table& t) {
  std::uint8_t pips = 0;
  if (t.match.empty()) return 0;
  for (LineKey k : kLineKeys) {
    if ((k == LineKey::U || k == LineKey::D) && !t.spinner4) continue;
    const Line& l = t.match.line(k);
    // Ends 2 and 5 give bits 4 and 32, so 36. Pips stop at 6, which keeps the set below 128 and
    // within kTilesWithPips.
    if (l.present()) pips |= std::uint8_t(1u << l.end());
  }
  return pips;
}

std::vector<Pip> Dominoes_getEndpoints(const Table& t) {
  std::vector<Pip> out;
  std::uint8_t seen = 0;
  if (t.match.empty()) return out;
  for (LineKey k : kLineKeys) {
    if ((k == LineKey::U || k == LineKey::D) && !t.spinner4) continue;
    const Line& l = t.match.line(k);
    // A pip already listed is skipped: ends 3, 5, 3 yield 3, 5.
    if (!l.present() || (seen & (1u << l.end()))) continue;
    seen |= std::uint8_t(1u << l.end());
    out.push_back(l.end());
  }
  return out;
}

std::array<std::optional<Pip>, 4> Dominoes_getEndpoints_inMap(const Table& t) {
  std::array<std::optional<Pip>, 4> out{};
  for (LineKey k : kLineKeys) {
    const Line& l = t.match.line(k);
    if (!t.match.empty() && l.present()) out[std::size_t(k)] = l.end();
  }
  return out;
}

namespace {
// Tiles showing any pip of a set, by the set's bits.
constexpr std::array<TileMask, 1 << kPipCount> makePipSetMasks() {
  std::array<TileMask, 1 << kPipCount> m{};
  for (int set = 0; set < (1 << kPipCount); ++set)
    for (int p = 0; p < kPipCount; ++p)
      if (set & (1 << p)) m[std::size_t(set)] |= kTilesWithPip[std::size_t(p)];
  return m;
}
// Indexed by pip set: entry 36 holds every tile that shows a 2 or a 5.
constexpr std::array<TileMask, 1 << kPipCount> kTilesWithPips = makePipSetMasks();
}  // namespace

TileMask validMask(const Table& t, TileMask hand) {
  // An empty table has no open ends, and the lookup for an empty pip set would make no tile
  // playable.
  if (t.match.empty()) return hand;
  return hand & kTilesWithPips[openEndPips(t)];
}

std::vector<Tile> Dominoes_getValid(const Table& t, const Hand& hand) {
  TileMask ok = validMask(t, hand.mask());
  std::vector<Tile> out;
  for (Tile tile : hand)
    if (ok & maskOf(tile)) out.push_back(tile);
  return out;
}

TileMask boneyardMask(const Table& t) {
  // Block reports no boneyard even when some tiles were never dealt, so the stuck check there
  // depends on the hands alone.
  if (!t.boneyard) return 0;
  return kFullSet & ~t.handsMask() & ~t.match.laid;
}

std::vector<Tile> Dominoes_getBoneyard(const Table& t, Rng& rng) {
  std::vector<Tile> out;
  // m & (m - 1) clears the lowest set bit: mask 20 gives tile 2, then tile 4.
  for (TileMask m = boneyardMask(t); m; m &= m - 1)
    out.push_back(Tile{std::uint8_t(std::countr_zero(m))});
  rng.shuffle(out.begin(), out.end());
  return out;
}

bool Dominoes_isStuck(const Table& t) {
  if (boneyardMask(t) != 0 || t.match.empty()) return false;
  // One test on the union of the hands is enough, since a tile fits or not whoever holds it.
  return validMask(t, t.handsMask()) == 0;
}

int Dominoes_whoPlayerDone(const Table& t) {
  for (std::size_t i = 0; i < t.seats.size(); ++i)
    if (t.seats[i].hand.empty()) return int(i);
  return -1;
}

int Dominoes_Fives_whoPlayerDone(const Table& t) {
  for (std::size_t i = 0; i < t.seats.size(); ++i)
    if (t.seats[i].points >= kFivesTarget) return int(i);
  return -1;
}

int blockedRoundWinner(const Table& t) {
  int best = std::numeric_limits<int>::max(), seat = 0;
  for (std::size_t i = 0; i < t.seats.size(); ++i) {
    int total = t.seats[i].hand.total();
    // The strict comparison leaves a tie with the earlier seat.
    if (total < best) best = total, seat = int(i);
  }
  return seat;
}

std::string_view endCheckName(EndCheckKind k) {
  switch (k) {
    case EndCheckKind::Winner:
      return "winner";
    case EndCheckKind::RoundEnd:
      return "round_end";
    case EndCheckKind::Blocked:
      return "blocked";
    case EndCheckKind::Turn:
      break;
  }
  return "turn";
}

EndCheck Dominoes_endCheck(const Table& t) {
  bool fives = t.rules == Variant::Fives;
  if (fives) {
    // Comes first, so a seat at the target ends the match even if a hand is also empty.
    if (int s = Dominoes_Fives_whoPlayerDone(t); s >= 0) return {EndCheckKind::Winner, s, 0};
  }
  if (int s = Dominoes_whoPlayerDone(t); s >= 0) {
    if (!fives) return {EndCheckKind::Winner, s, 0};
    int pips = 0;
    // The seat that went out adds 0, so summing every hand gives the others' pips: 0, 12 and 11
    // make 23 before rounding.
    for (const auto& seat : t.seats) pips += seat.hand.total();
    return {EndCheckKind::RoundEnd, s, Dominoes_Fives_round(pips)};
  }
  if (Dominoes_isStuck(t)) {
    int s = blockedRoundWinner(t);
    int others = 0;
    // In a blocked round the winner may still hold tiles, so that hand is left out: totals 4, 9
    // and 10 give seat 0 the 19 of the others before rounding.
    for (std::size_t i = 0; i < t.seats.size(); ++i)
      if (int(i) != s) others += t.seats[i].hand.total();
    return {EndCheckKind::Blocked, s, fives ? Dominoes_Fives_round(others) : 0};
  }
  return {EndCheckKind::Turn, t.playerTurn, 0};
}

}  // namespace rules
