/*
 * Keeps the round's tiles as pip strings growing out of a centre tile, and converts that map to
 * and from JSON. Adding a tile appends one pip to a line and marks the tile in the laid mask. When
 * a first double ends "L" or "R", re-rooting makes it the centre and joins the old lines into one.
 * Adding never re-roots, so a caller that wants the new centre asks for it afterwards. Reading
 * checks the whole text before handing out a map, because the adding code relies on its input
 * being consistent.
 */
#include "rules/match_lines.h"

#include <cassert>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace rules {

namespace {

// Indexed by the numeric value of LineKey, so the order must match the enum.
constexpr std::array<std::string_view, 4> kNames{"L", "R", "U", "D"};

// Longest text a valid line can have: 28 tiles and the pip it starts from.
constexpr int kMaxLineText = kTileCount + 1;

bool hasDoubleInside(const Line& l) {
  // Two equal neighbours are a double: "233" holds 2-3 and 3-3. A single pip holds no tile yet.
  for (int i = 1; i < l.len; ++i)
    if (l.pips[i] == l.pips[i - 1]) return true;
  return false;
}

void push(Line& l, Pip p) {
  // A pip beyond the capacity is dropped silently. Legal play stays below it, with at most 29 pips
  // against 32 places.
  if (l.len < Line::kCapacity) l.pips[l.len++] = std::uint8_t(p);
}

Line single(Pip p) {
  Line l;
  push(l, p);
  return l;
}

Line reversed(const Line& l) {
  Line r = l;
  std::reverse(r.pips.begin(), r.pips.begin() + r.len);
  return r;
}

Error bad(std::string text) {
  return Error{"match: " + std::move(text)};
}

}  // namespace

std::string_view lineKeyName(LineKey k) {
  return kNames[std::size_t(k)];
}

std::optional<LineKey> parseLineKey(std::string_view name) {
  for (LineKey k : kLineKeys)
    if (lineKeyName(k) == name) return k;
  return std::nullopt;
}

std::string Line::text() const {
  std::string s(len, '0');
  for (int i = 0; i < len; ++i) s[std::size_t(i)] = char('0' + pips[std::size_t(i)]);
  return s;
}

Line Line::fromText(std::string_view digits) {
  Line l;
  for (char c : digits) push(l, Pip(c - '0'));
  return l;
}

bool Line::operator==(const Line& o) const {
  // Compares only the pips in use, since shortening a line leaves an old pip behind its end.
  return len == o.len && std::equal(pips.begin(), pips.begin() + len, o.pips.begin());
}

bool MatchLines::needsReroot() const {
  // Once a spinner is set the centre is final, and later doubles change nothing.
  return origin && !spinner &&
         (hasDoubleInside(line(LineKey::L)) || hasDoubleInside(line(LineKey::R)));
}

bool MatchLines::operator==(const MatchLines& o) const {
  return origin == o.origin && spinner == o.spinner && lines == o.lines && laid == o.laid;
}

void Dominoes_addInPlace(MatchLines& m, Tile t, LineKey k) {
  assert(!(m.laid & maskOf(t)) && "a tile laid twice");
  if (m.empty()) {
    // Emptiness is judged by origin alone, so anything left in the lines or the mask is cleared
    // first.
    m = MatchLines{};
    m.origin = t;
    m.laid = maskOf(t);
    if (t.isDouble()) {
      // A double opens all four lines at once and is already the spinner, so such a round never
      // needs re-rooting.
      for (auto& l : m.lines) l = single(t.lo());
      m.spinner = t;
    } else {
      m.line(LineKey::L) = single(t.lo());
      m.line(LineKey::R) = single(t.hi());
    }
    return;
  }
  Line& l = m.line(k);
  // An absent line leaves the map untouched, the laid mask included.
  if (!l.present()) return;
  Pip end = l.end();
  // The half that does not touch becomes the new open end: 3-5 on an end of 5 appends 3. The tile
  // must show the end, which Dominoe_fitsLine tests.
  push(l, t.isDouble() ? t.lo() : (end == t.lo() ? t.hi() : t.lo()));
  m.laid |= maskOf(t);
}

MatchLines Dominoes_add(const MatchLines& m, Tile t, LineKey k) {
  MatchLines out = m;
  Dominoes_addInPlace(out, t, k);
  return out;
}

bool Dominoes_rerootInPlace(MatchLines& m) {
  if (!m.needsReroot()) return false;
  LineKey x = hasDoubleInside(m.line(LineKey::L)) ? LineKey::L : LineKey::R;
  Line& xl = m.line(x);
  // Reads the double as the last tile of its line, so it must be re-rooted before anything is laid
  // beyond it.
  Pip d = xl.end();
  // Dropping one pip removes the double but keeps the pip it touched. This comes before the join,
  // which would otherwise carry the double along.
  --xl.len;
  // Joins both lines through the old centre tile. With "L" = "2" and "R" = "533", the shortened
  // "R" is "53" and full becomes "253".
  Line full = reversed(m.line(LineKey::L));
  const Line& r = m.line(LineKey::R);
  for (int i = 0; i < r.len; ++i) push(full, r.pips[std::size_t(i)]);
  if (x == LineKey::L) {
    m.line(LineKey::L) = single(d);
    m.line(LineKey::R) = full;
  } else {
    // Lines are read from the centre outward, so the joined "253" is stored as "352", starting at
    // the spinner's 3. In the "L" case it already starts there. The origin and the laid mask stay,
    // as no tile was added.
    m.line(LineKey::L) = reversed(full);
    m.line(LineKey::R) = single(d);
  }
  m.line(LineKey::U) = single(d);
  m.line(LineKey::D) = single(d);
  m.spinner = Tile::of(d, d);
  return true;
}

MatchLines Dominoes_reroot(const MatchLines& m) {
  MatchLines out = m;
  Dominoes_rerootInPlace(out);
  return out;
}

bool Dominoe_fitsLine(const MatchLines& m, Tile t, LineKey k) {
  if (m.empty()) return true;
  if (m.laid & maskOf(t)) return false;
  const Line& l = m.line(k);
  return l.present() && t.contains(l.end());
}

Result<MatchLines> parseMatch(const nlohmann::json& j) {
  if (!j.is_object()) return bad("must be an object");
  MatchLines m;
  if (j.empty()) return m;
  // This pass proves that every value is a string, so the string references taken further down
  // cannot throw.
  for (const auto& [key, value] : j.items()) {
    if (key != "0" && key != "S" && !parseLineKey(key)) return bad("unknown key \"" + key + "\"");
    if (!value.is_string()) return bad("\"" + key + "\" must be a text");
  }
  if (!j.contains("0") || !j.contains("L") || !j.contains("R"))
    return bad("needs \"0\", \"L\" and \"R\"");
  // The three exist only around a spinner, so the count must be 0 or 3.
  int extra = int(j.contains("U")) + int(j.contains("D")) + int(j.contains("S"));
  if (extra != 0 && extra != 3) return bad("\"U\", \"D\" and \"S\" come together");

  auto tileAt = [&](const char* key) { return parseTile(j.at(key).get_ref<const std::string&>()); };
  m.origin = tileAt("0");
  if (!m.origin) return bad("\"0\" is not a tile code");
  if (extra) {
    m.spinner = tileAt("S");
    if (!m.spinner) return bad("\"S\" is not a tile code");
    if (!m.spinner->isDouble()) return bad("\"S\" must be a double");
  }
  for (LineKey k : kLineKeys) {
    if (!j.contains(lineKeyName(k))) continue;
    const auto& text = j.at(lineKeyName(k)).get_ref<const std::string&>();
    std::string name(lineKeyName(k));
    if (text.empty()) return bad("line \"" + name + "\" is empty");
    // Length and characters are checked here because Line::fromText checks neither; 29 pips also
    // fit its capacity, so none is lost.
    if (int(text.size()) > kMaxLineText) return bad("line \"" + name + "\" is too long");
    for (char c : text)
      if (!parsePip(c)) return bad("line \"" + name + "\" holds a character that is no pip");
    m.line(k) = Line::fromText(text);
  }

  // The tiles of every line, each laid once.
  Tile centre =
      m.spinner ? *m.spinner : Tile::of(m.line(LineKey::L).front(), m.line(LineKey::R).front());
  // The centre tile appears in no line as a pair of pips, so it is entered first; a line repeating
  // it is then caught as laid twice.
  m.laid = maskOf(centre);
  int doubles = 0;
  for (LineKey k : kLineKeys) {
    const Line& l = m.line(k);
    if (!l.present()) continue;
    std::string name(lineKeyName(k));
    if (m.spinner && l.front() != m.spinner->lo())
      return bad("line \"" + name + "\" does not start at the spinner");
    for (int i = 1; i < l.len; ++i) {
      // Each neighbouring pair is one tile: "253" gives 2-5 and 3-5.
      Tile t = Tile::of(l.pips[std::size_t(i - 1)], l.pips[std::size_t(i)]);
      if (m.laid & maskOf(t)) return bad("tile " + t.code() + " is laid twice");
      m.laid |= maskOf(t);
      if (!m.spinner && t.isDouble()) {
        // Re-rooting takes the double from the end of its line, so one further in is refused.
        if (i != l.len - 1) return bad("the double " + t.code() + " must end its line");
        ++doubles;
      }
    }
  }
  if (!m.spinner) {
    if (m.origin->isDouble()) return bad("a double first tile must be the spinner \"S\"");
    // Without a spinner the first tile is the centre, its low pip opening "L" and its high pip
    // "R": 2-5 needs "L" to start with 2 and "R" with 5.
    if (m.line(LineKey::L).front() != m.origin->lo() ||
        m.line(LineKey::R).front() != m.origin->hi())
      return bad("\"L\" and \"R\" do not start at the first tile \"0\"");
    // With a spinner, the first tile may lie anywhere, as long as some line or the centre holds
    // it.
    if (doubles > 1) return bad("two doubles laid before the spinner");
  } else if (!(m.laid & maskOf(*m.origin))) {
    return bad("the first tile \"0\" is not on the table");
  }
  // Returned as read: a map whose "L" or "R" ends in a double still needs re-rooting.
  return m;
}

nlohmann::json toJson(const MatchLines& m) {
  nlohmann::json j = nlohmann::json::object();
  if (m.empty()) return j;
  j["0"] = m.origin->code();
  for (LineKey k : kLineKeys)
    if (m.line(k).present()) j[std::string(lineKeyName(k))] = m.line(k).text();
  if (m.spinner) j["S"] = m.spinner->code();
  return j;
}

}  // namespace rules
