#include "rules/knowledge.h"

#include <algorithm>
#include <bit>

#include "rules/turns.h"

namespace rules {

namespace {

// Tiles whose first-player priority (the opening rank of the variant) is above p.
TileMask priorityAbove(Variant rules, int p) {
  TileMask m = 0;
  for (int i = 0; i < kTileCount; ++i)
    if (firstPlayerPriority(Tile{std::uint8_t(i)}, rules) > p) m |= TileMask{1} << i;
  return m;
}

// The open-end pips a seat facing this map could have played on.
TileMask playableOn(const SeatKnowledge& k) {
  if (k.match.empty()) return kFullSet;
  TileMask m = 0;
  for (LineKey key : kLineKeys) {
    if ((key == LineKey::U || key == LineKey::D) && !k.spinner4) continue;
    const Line& l = k.match.line(key);
    if (l.present()) m |= kTilesWithPip[std::size_t(l.end())];
  }
  return m;
}

// The opener's tile bounds its own hand (the opening rule makes it lead its
// best tile when one stands out) and, when the first-player rule picked it,
// every other hand too: nobody held a better tile, and no earlier seat one as
// good.
void boundByOpening(SeatKnowledge& k, int opener, Tile tile) {
  int p = firstPlayerPriority(tile, k.rules);
  // In Fives a lead ranked 1 or lower says only that nothing above 1 was held.
  int bound = k.rules == Variant::Fives ? std::max(p, 1) : p;
  TileMask above = priorityAbove(k.rules, bound);
  if (opener != k.seat) k.cannotHold[std::size_t(opener)] |= above;
  if (!k.openerByRule) return;
  TileMask atLeast = priorityAbove(k.rules, bound - 1);
  for (int s = 0; s < k.seats; ++s) {
    if (s == k.seat || s == opener) continue;
    k.cannotHold[std::size_t(s)] |= s < opener ? atLeast : above;
  }
}

// The first-player rule picked the knowing seat: its own best tile bounds the others.
void boundByOwnLead(SeatKnowledge& k) {
  int top = -2;
  for (Tile t : k.hand) top = std::max(top, firstPlayerPriority(t, k.rules));
  if (top < -1) return;
  TileMask above = priorityAbove(k.rules, top), atLeast = priorityAbove(k.rules, top - 1);
  for (int s = 0; s < k.seats; ++s)
    if (s != k.seat) k.cannotHold[std::size_t(s)] |= s < k.seat ? atLeast : above;
}

bool sameRound(const SeatKnowledge& k, const Table& t) {
  return !t.empty() && (t.match.laid & k.match.laid) == k.match.laid && t.rules == k.rules &&
         int(t.seats.size()) == k.seats;
}

}  // namespace

int SeatKnowledge::pileSize() const {
  int n = countOf(unseen());
  for (int s = 0; s < seats; ++s)
    if (s != seat) n -= handSize[std::size_t(s)];
  return n;
}

void SeatKnowledge_refresh(SeatKnowledge& k, const Table& t) {
  if (t.empty() && t.playerTurn != k.playerTurn) k.openerByRule = false;  // a skipped opener
  k.rules = t.rules;
  k.boneyard = t.boneyard;
  k.spinner4 = t.spinner4;
  k.seats = std::min(int(t.seats.size()), kMaxSeats);
  k.playerTurn = t.playerTurn;
  k.match = t.match;
  for (int s = 0; s < k.seats; ++s) {
    k.handSize[std::size_t(s)] = t.seats[std::size_t(s)].hand.size();
    k.points[std::size_t(s)] = t.seats[std::size_t(s)].points;
  }
  k.hand = t.seats[std::size_t(k.seat)].hand;
}

SeatKnowledge SeatKnowledge_of(const Table& t, int seat, bool openerByRule) {
  SeatKnowledge k;
  k.seat = seat;
  k.playerTurn = t.playerTurn;
  k.openerByRule = openerByRule && t.empty();
  SeatKnowledge_refresh(k, t);
  if (k.openerByRule && t.playerTurn == seat) boundByOwnLead(k);
  return k;
}

void SeatKnowledge_observe(SeatKnowledge& k, const SeenMove& m, const Table& after) {
  if (!sameRound(k, after)) {
    k = SeatKnowledge_of(after, k.seat, false);
    return;
  }
  if (m.seat != k.seat && m.seat >= 0 && m.seat < k.seats) {
    TileMask& cannot = k.cannotHold[std::size_t(m.seat)];
    if (m.tile && k.match.empty()) boundByOpening(k, m.seat, *m.tile);
    if (m.draw > 0 || !m.tile) {
      // Every tile it kept fits none of the ends it faced. Tiles drawn now may
      // be ones an earlier bound excluded, so only the new bound is certain
      // once it keeps one.
      TileMask none = playableOn(k);
      int kept = m.draw - (m.tile ? 1 : 0);
      cannot = kept > 0 ? none : cannot | none;
    }
  }
  k.openerByRule = k.openerByRule && k.match.empty() && !m.tile;
  SeatKnowledge_refresh(k, after);
}

Result<SeatKnowledge> SeatKnowledge_fromDocs(const std::vector<GameDoc>& docs,
                                             std::string_view uid) {
  if (docs.empty()) return Error{"knowledge: no documents"};
  Table t = Dominoes_read(docs.front());
  int seat = t.seatOf(uid);
  if (seat < 0) return Error{"knowledge: \"" + std::string(uid) + "\" holds no seat"};
  // A fresh deal with every score at 0 is a match's first: the first-player rule picked its opener.
  auto firstDeal = [](const GameDoc& d, const Table& tt) {
    if (!tt.empty() || d.lastMove) return false;
    for (const auto& s : tt.seats)
      if (s.points != 0) return false;
    return true;
  };
  SeatKnowledge k = SeatKnowledge_of(t, seat, firstDeal(docs.front(), t));
  for (std::size_t i = 1; i < docs.size(); ++i) {
    Table next = Dominoes_read(docs[i]);
    if (next.seatOf(uid) != seat) return Error{"knowledge: the seats changed"};
    if (docs[i] == docs[i - 1]) continue;  // applied twice
    const auto& last = docs[i].lastMove;
    if (next.empty() && !t.empty()) {
      k = SeatKnowledge_of(next, seat, false);  // a new round, opened by the last one's winner
    } else if (last && !next.empty() && !(docs[i - 1].lastMove == last)) {
      int mover = next.seatOf(last->player_uid);
      SeatKnowledge_observe(k, SeenMove{mover, last->dominoe, last->draw}, next);
    } else {
      SeatKnowledge_refresh(k, next);
    }
    t = std::move(next);
  }
  return k;
}

namespace {

// Hall's condition: every group of the other seats can fill its remaining
// places from the tiles each of them may still take.
bool fillable(const std::array<TileMask, kMaxSeats>& allowed,
              const std::array<int, kMaxSeats>& need, const std::array<int, kMaxSeats>& seatsOf,
              int nOthers, TileMask remaining) {
  for (int set = 1; set < (1 << nOthers); ++set) {
    TileMask pool = 0;
    int want = 0;
    for (int i = 0; i < nOthers; ++i)
      if (set & (1 << i)) {
        pool |= allowed[std::size_t(seatsOf[std::size_t(i)])];
        want += need[std::size_t(seatsOf[std::size_t(i)])];
      }
    if (countOf(pool & remaining) < want) return false;
  }
  return true;
}

struct Problem {
  std::array<TileMask, kMaxSeats> allowed{};
  std::array<int, kMaxSeats> need{};
  std::array<int, kMaxSeats> others{};  // seat indices other than the knowing one
  int nOthers = 0;
  TileMask unseen = 0;
};

Problem problemOf(const SeatKnowledge& k, bool constrained) {
  Problem p;
  p.unseen = k.unseen();
  int room = countOf(p.unseen);
  for (int s = 0; s < k.seats; ++s) {
    if (s == k.seat) continue;
    p.others[std::size_t(p.nOthers++)] = s;
    p.allowed[std::size_t(s)] = p.unseen & (constrained ? ~k.cannotHold[std::size_t(s)] : kFullSet);
    // Sizes beyond what is unseen cannot be filled; give what there is.
    int n = std::min(std::max(k.handSize[std::size_t(s)], 0), room);
    p.need[std::size_t(s)] = n;
    room -= n;
  }
  return p;
}

Tile nthTile(TileMask m, std::uint32_t n) {
  for (; n > 0; --n) m &= m - 1;
  return Tile{std::uint8_t(std::countr_zero(m))};
}

}  // namespace

bool dealExists(const SeatKnowledge& k) {
  Problem p = problemOf(k, true);
  return fillable(p.allowed, p.need, p.others, p.nOthers, p.unseen);
}

SampledDeal sampleDeal(const SeatKnowledge& k, Rng& rng) {
  SampledDeal out;
  std::array<Hand, kMaxSeats> hands{};
  Problem p = problemOf(k, true);
  hands[std::size_t(k.seat)] = k.hand;

  // Plain rejection first: deal the unseen tiles at random, seat by seat, and
  // start again at the first tile a seat cannot hold. Uniform among the deals
  // that fit, and quick while the bounds are loose.
  std::array<Tile, kTileCount> pool;
  int n = 0;
  for (TileMask m = p.unseen; m; m &= m - 1)
    pool[std::size_t(n++)] = Tile{std::uint8_t(std::countr_zero(m))};
  constexpr int kTries = 12;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int next = 0;
    bool ok = true;
    for (int i = 0; i < p.nOthers && ok; ++i) {
      int s = p.others[std::size_t(i)];
      Hand& h = hands[std::size_t(s)];
      h.clear();
      for (int j = 0; j < p.need[std::size_t(s)]; ++j) {
        int pick = next + int(rng.below(std::uint32_t(n - next)));
        std::swap(pool[std::size_t(next)], pool[std::size_t(pick)]);
        Tile t = pool[std::size_t(next++)];
        if (!(p.allowed[std::size_t(s)] & maskOf(t))) {
          ok = false;
          break;
        }
        h.push_back(t);
      }
    }
    if (ok) {
      out.pile = p.unseen;
      for (int i = 0; i < p.nOthers; ++i)
        out.pile &= ~hands[std::size_t(p.others[std::size_t(i)])].mask();
      out.hands = hands;
      return out;
    }
  }

  // Then seat by seat, the most bound seat first, each tile drawn among those
  // that leave every later place fillable (Hall's condition), so it never has
  // to back up. With no fitting deal at all, the bounds are dropped.
  if (!fillable(p.allowed, p.need, p.others, p.nOthers, p.unseen)) {
    p = problemOf(k, false);
    out.constrained = false;
  }
  std::array<int, kMaxSeats> order = p.others;
  auto slack = [&](int s) { return countOf(p.allowed[std::size_t(s)]) - p.need[std::size_t(s)]; };
  for (int i = 1; i < p.nOthers; ++i)
    for (int j = i; j > 0 && slack(order[std::size_t(j)]) < slack(order[std::size_t(j - 1)]); --j)
      std::swap(order[std::size_t(j)], order[std::size_t(j - 1)]);
  TileMask remaining = p.unseen;
  for (int i = 0; i < p.nOthers; ++i) {
    int s = order[std::size_t(i)];
    Hand& h = hands[std::size_t(s)];
    h.clear();
    while (p.need[std::size_t(s)] > 0) {
      TileMask cand = p.allowed[std::size_t(s)] & remaining;
      Tile t{};
      bool placed = false;
      while (cand) {
        t = nthTile(cand, rng.below(std::uint32_t(countOf(cand))));
        cand &= ~maskOf(t);
        --p.need[std::size_t(s)];
        if (fillable(p.allowed, p.need, p.others, p.nOthers, remaining & ~maskOf(t))) {
          placed = true;
          break;
        }
        ++p.need[std::size_t(s)];
      }
      if (!placed) break;  // only when the sizes themselves cannot be met
      h.push_back(t);
      remaining &= ~maskOf(t);
    }
  }
  out.pile = remaining;
  out.hands = hands;
  return out;
}

}  // namespace rules
