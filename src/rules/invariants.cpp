/*
 * Checks a map or a whole table and returns the first fault as text, or "" when there is none. The
 * table check starts with the map, whose laid tiles then seed the search for tiles held in two
 * places. A table without seats is judged on its map alone.
 */
#include "rules/invariants.h"

namespace rules {

std::string MatchLines_fault(const MatchLines& m) {
  if (m.empty()) {
    if (m.laid != 0) return "tiles laid on an empty map";
    for (const Line& l : m.lines)
      if (l.present()) return "a line on an empty map";
    return "";
  }
  if (!(m.laid & maskOf(*m.origin))) return "the centre tile is not among the laid tiles";
  if (m.laid & ~kFullSet) return "a laid tile outside the set";
  const bool ud = m.line(LineKey::U).present() || m.line(LineKey::D).present();
  if (ud != m.spinner.has_value()) return "U and D present without a spinner, or missing with one";
  if (m.spinner && !m.spinner->isDouble()) return "a spinner that is not a double";
  int pushed = 0;
  for (LineKey k : kLineKeys) {
    const Line& l = m.line(k);
    if (l.len > Line::kCapacity) return "line " + std::string(lineKeyName(k)) + " overflows";
    if ((k == LineKey::L || k == LineKey::R) && !l.present())
      return "line " + std::string(lineKeyName(k)) + " is missing";
    for (int i = 0; i < l.len; ++i)
      if (l.pips[std::size_t(i)] > 6)
        return "line " + std::string(lineKeyName(k)) + " holds a non-pip";
    // A line's first pip comes from the centre tile. L of length 3 and R of length 2 give 2 + 1 =
    // 3, so four tiles must be laid.
    if (l.present()) pushed += l.len - 1;
  }
  // Every tile after the centre one pushed exactly one pip onto a line.
  if (pushed + 1 != m.tileCount()) return "the lines do not account for every laid tile once";
  return "";
}

std::string Table_fault(const Table& t) {
  if (std::string f = MatchLines_fault(t.match); !f.empty()) return f;
  if (t.seats.empty()) return "";
  if (t.playerTurn < 0 || t.playerTurn >= int(t.seats.size()))
    return "the seat of the turn is not a seat";
  TileMask seen = t.match.laid;
  for (const Seat& s : t.seats) {
    if (s.hand.mask() & seen)
      return "a tile of \"" + s.uid + "\" is also on the table or in another hand";
    // A repeated tile sets its bit once, so the mask would count fewer tiles than the hand's size.
    if (countOf(s.hand.mask()) != s.hand.size())
      return "the hand of \"" + s.uid + "\" repeats a tile";
    seen |= s.hand.mask();
  }
  return "";
}

}  // namespace rules
