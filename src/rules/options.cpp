/*
 * Finds what a hand can lay on the table, ranks it and counts Fives points. The generators fill a
 * MoveList whose order matters: among equal priorities the option added first wins, which settles
 * the computer's move and the opening rule. Fives scoring starts from the line points before the
 * move and puts the new end in place of the line played on. generateFivesOptions and
 * Dominoes_Fives_getPointsOfMove reach the same points by separate paths, so a change to one must
 * be matched in the other.
 */
#include "rules/options.h"

#include <algorithm>

#include "rules/turns.h"

namespace rules {

namespace {

bool lastTileIsDouble(const Line& l) {
  return l.len >= 2 && l.pips[l.len - 1] == l.pips[l.len - 2];
}

// Whether the centre tile is flagged as an endpoint by the rebuild.
bool centreIsEndpoint(const Table& t) {
  const MatchLines& m = t.match;
  // Clearing the lowest set bit leaves 0 when just one was set: 0b1000 & 0b0111 is 0.
  if (m.laid && (m.laid & (m.laid - 1)) == 0) return true;  // one tile laid
  auto open = [&](LineKey k) { return m.line(k).present() && !m.line(k).started(); };
  if (open(LineKey::L) || open(LineKey::R)) return true;
  return m.spinner && t.spinner4 && (open(LineKey::U) || open(LineKey::D));
}

int startedLines(const MatchLines& m) {
  int n = 0;
  for (const auto& l : m.lines) n += l.started() ? 1 : 0;
  return n;
}

// Points of tile laid on line k (the tile shows the line's end), from the
// line points: k takes the new end's value, and "S" stops counting once two
// lines count. Summed directly; this runs for every option of every move.
int scoreOn(const LinePoints& lp, Tile tile, const Line& line, LineKey k) {
  Pip q = tile.other(line.end());
  int sum = tile.isDouble() ? 2 * q : q;
  int lines = 1;
  for (int i = 0; i < 4; ++i) {
    if (i == int(k) || !lp.value[std::size_t(i)]) continue;
    ++lines;
    sum += *lp.value[std::size_t(i)];
  }
  // With a spinner 5|5 and only L started, ending in 2, L counts 2 and S counts 10. Laying 2|0 on
  // L leaves one line, so S stays: 0 + 10 = 10. Laying 5|3 on R makes two lines, so S drops out: 3
  // + 2 = 5.
  if (lines == 1 && lp.value[LinePoints::kS]) sum += *lp.value[LinePoints::kS];
  return fivesScore(sum);
}

}  // namespace

int LinePoints::sum() const {
  int s = 0;
  for (const auto& v : value) s += v.value_or(0);
  return s;
}

LinePoints Dominoes_Fives_getLinePoints(const Table& t) {
  LinePoints lp;
  const MatchLines& m = t.match;
  if (m.empty()) return lp;
  bool centreEnd = centreIsEndpoint(t);
  if (m.spinner) {
    // The spinner counts with both halves until two lines have started: a lone 5|5 counts 10.
    if (centreEnd && startedLines(m) < 2) lp.value[LinePoints::kS] = 2 * m.spinner->lo();
  } else if (centreEnd) {
    // Without a spinner each uncovered half counts for its own side: a lone 6|4 counts 6 and 4.
    for (LineKey k : {LineKey::L, LineKey::R})
      if (!m.line(k).started()) lp.value[std::size_t(k)] = m.line(k).end();
  }
  for (LineKey k : kLineKeys) {
    const Line& l = m.line(k);
    if (!l.started()) continue;
    lp.value[std::size_t(k)] = lastTileIsDouble(l) ? 2 * l.end() : l.end();
  }
  return lp;
}

int Dominoes_Fives_round(int v) {
  // The remainder of a negative number is negative or 0 in C++; adding 5 brings r into 0 to 4. For
  // -1, r is 4 and the result 0.
  int r = ((v % 5) + 5) % 5;
  if (r == 0) return v;
  return r >= 3 ? v + (5 - r) : v - r;
}

const Option& MoveList::best() const {
  const Option* b = begin();
  for (const Option* o = begin() + 1; o < end(); ++o)
    if (o->priority > b->priority) b = o;
  return *b;
}

std::vector<Option> MoveList::ranked() const {
  std::vector<Option> out(begin(), end());
  std::stable_sort(out.begin(), out.end(),
                   [](const Option& a, const Option& b) { return a.priority > b.priority; });
  return out;
}

void generateOptions(const Table& t, const Hand& hand, MoveList& out) {
  out.clear();
  const MatchLines& m = t.match;
  if (m.empty()) {
    for (Tile tile : hand) out.push({tile, LineKey::L, 0, tile.isDouble() ? tile.lo() : -1});
    return;
  }
  TileMask ok = validMask(t, hand.mask());
  for (Tile tile : hand) {
    if (!(ok & maskOf(tile))) continue;
    // Doubles rank by their pip and all other tiles tie at -1, so even 0|0 comes before them.
    int priority = tile.isDouble() ? tile.lo() : -1;
    for (LineKey k : kLineKeys) {
      if ((k == LineKey::U || k == LineKey::D) && !t.spinner4) continue;
      const Line& l = m.line(k);
      if (l.present() && tile.contains(l.end())) out.push({tile, k, 0, priority});
    }
  }
}

void generateFivesOptions(const Table& t, const Hand& hand, MoveList& out) {
  out.clear();
  const MatchLines& m = t.match;
  if (m.empty()) {
    for (Tile tile : hand) {
      // The extra 1 lets a double win a tie on points: 5|5 gets priority 11, 6|4 gets 10.
      int points = fivesScore(tile.total());
      out.push({tile, LineKey::L, points, points + (tile.isDouble() ? 1 : 0)});
    }
    return;
  }
  TileMask ok = validMask(t, hand.mask());
  if (!ok) return;
  LinePoints lp = Dominoes_Fives_getLinePoints(t);
  // The lines a tile may go on, in the order the rebuild creates their
  // endpoints: the centre tile's open sides, then the last tile of each
  // started line. Each with its open end and what the other ends count.
  struct Target {
    LineKey key;
    Pip end;
    int rest;
  };
  std::array<Target, 4> targets;
  int n = 0;
  // The sum of the other ends does not depend on the tile, so it is worked out once per line, by
  // the same rule as scoreOn.
  auto target = [&](LineKey k) {
    int rest = 0, lines = 1;
    for (int i = 0; i < 4; ++i) {
      if (i == int(k) || !lp.value[std::size_t(i)]) continue;
      ++lines;
      rest += *lp.value[std::size_t(i)];
    }
    if (lines == 1 && lp.value[LinePoints::kS]) rest += *lp.value[LinePoints::kS];
    targets[std::size_t(n++)] = Target{k, m.line(k).end(), rest};
  };
  if (centreIsEndpoint(t)) {
    if (m.spinner) {
      // Open sides of the spinner show its pip.
      for (LineKey k : kLineKeys)
        if (m.line(k).present() && !m.line(k).started()) target(k);
    } else {
      for (LineKey k : {LineKey::L, LineKey::R})
        if (!m.line(k).started()) target(k);
    }
  }
  for (LineKey k : kLineKeys)
    if (m.line(k).started()) target(k);
  for (Tile tile : hand) {
    if (!(ok & maskOf(tile))) continue;
    for (int i = 0; i < n; ++i) {
      const Target& g = targets[std::size_t(i)];
      if (!tile.contains(g.end)) continue;
      Pip q = tile.other(g.end);
      int points = fivesScore(g.rest + (tile.isDouble() ? 2 * q : q));
      // Doubles get no bonus here, so equal points are settled by hand order, then by target
      // order.
      out.push({tile, g.key, points, points});
    }
  }
}

void generateRankedOptions(const Table& t, const Hand& hand, MoveList& out) {
  if (t.rules == Variant::Fives)
    generateFivesOptions(t, hand, out);
  else
    generateOptions(t, hand, out);
}

namespace {
PriorityQueue<Option> queueOf(const MoveList& list) {
  PriorityQueue<Option> q;
  for (const Option& o : list) q.push(o, o.priority);
  return q;
}
}  // namespace

PriorityQueue<Option> Dominoes_getPriorityList(const Table& t, const Hand& hand) {
  MoveList list;
  generateOptions(t, hand, list);
  return queueOf(list);
}

PriorityQueue<Option> Dominoes_Fives_getPriorityList(const Table& t, const Hand& hand) {
  MoveList list;
  generateFivesOptions(t, hand, list);
  return queueOf(list);
}

std::optional<Option> Dominoes_getBest(const Table& t, const Hand& hand) {
  MoveList list;
  generateRankedOptions(t, hand, list);
  if (list.empty()) return std::nullopt;
  return list.best();
}

std::vector<Tile> Dominoes_getValid_hand_first(const Table& t, const Hand& hand) {
  MoveList list;
  generateRankedOptions(t, hand, list);
  std::vector<Tile> out;
  if (list.empty()) return out;
  // Above the threshold the top tile is forced. In Fives that means an opening that scores: 1|1
  // scores 0 and has priority 1, so it forces nothing, while 5|5 with 11 does. In the other
  // variants every double is above -1, so the highest one must open, and a hand without doubles
  // may open with any tile.
  int threshold = t.rules == Variant::Fives ? 1 : -1;
  const Option& top = list.best();
  if (top.priority > threshold) return {top.dominoe};
  for (const Option& o : list.ranked()) out.push_back(o.dominoe);
  return out;
}

int Dominoes_Fives_getPointsOfMove(const Table& t, Tile tile, LineKey key, const Hand& hand) {
  // The one option that matches, computed directly instead of ranking the whole hand.
  if (!hand.contains(tile)) return 0;
  const MatchLines& m = t.match;
  if (m.empty()) return key == LineKey::L ? fivesScore(tile.total()) : 0;
  if (!(validMask(t, maskOf(tile)))) return 0;
  const Line& l = m.line(key);
  if (!l.present() || !tile.contains(l.end())) return 0;
  // An open side of the spinner is a target only while the centre is an endpoint. With L and R
  // started and t.spinner4 false, U gives no option in generateFivesOptions and so 0 here.
  if (!l.started() && m.spinner && !centreIsEndpoint(t)) return 0;
  return scoreOn(Dominoes_Fives_getLinePoints(t), tile, l, key);
}

}  // namespace rules
