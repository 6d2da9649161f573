/*
 * Turns the text lines of a round into laid tiles. Typed maps and whole tables are first converted
 * to text lines, then one walk creates the centre tile and follows each line outward, pairing
 * neighbouring characters into tile codes. A double met without a spinner makes the walk start
 * over on re-rooted lines. Flags are set after the walk, and the ordering step runs last.
 */
#include "rules/table_build.h"

#include <algorithm>

namespace rules {
namespace {

std::string pairCode(char a, char b) {
  if (a > b) std::swap(a, b);
  return std::string{a, b};
}

bool isDouble(const std::string& code) {
  return code.size() == 2 && code[0] == code[1];
}

}  // namespace

// The other overload only picks a member and changes nothing, so casting const away here leaves
// the object untouched.
const std::string& TableLines::line(char key) const {
  return const_cast<TableLines*>(this)->line(key);
}

std::string& TableLines::line(char key) {
  switch (key) {
    case 'L':
      return L;
    case 'R':
      return R;
    case 'U':
      return U;
    // Any key other than L, R or U lands here, not just D.
    default:
      return D;
  }
}

TableLines TableLines_of(const MatchLines& m) {
  TableLines out;
  if (m.origin) out.origin = m.origin->code();
  if (m.spinner) out.S = m.spinner->code();
  for (LineKey k : kLineKeys) out.line(lineKeyName(k)[0]) = m.line(k).text();
  return out;
}

// Joins both lines into one chain that starts at the double. L "344" and R "65" lose the final 4
// and chain to "4365", giving L "4", R "4365" and spinner "44"; when the double ends R, the chain
// is reversed into L instead.
TableLines TableLines_reroot(const TableLines& m) {
  if (!m.S.empty()) return m;
  // The double is the last tile of its line in every map the table writes; a
  // map with one inside a line is left as it is.
  auto endsInDouble = [](const std::string& line) {
    return line.size() >= 2 && line[line.size() - 1] == line[line.size() - 2];
  };
  const bool inL = endsInDouble(m.L);
  if (!inL && !endsInDouble(m.R)) return m;
  TableLines out = m;
  std::string& X = inL ? out.L : out.R;
  const char d = X.back();
  X.pop_back();
  std::string full(out.L.rbegin(), out.L.rend());
  full += out.R;
  if (inL) {
    out.L = std::string(1, d);
    out.R = full;
  } else {
    out.L = std::string(full.rbegin(), full.rend());
    out.R = std::string(1, d);
  }
  out.U = out.D = std::string(1, d);
  out.S = std::string(2, d);
  return out;
}

int TableLayout::find(const std::string& code) const {
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i].dominoe == code) return static_cast<int>(i);
  }
  return kNoTile;
}

TableLayout Dominoes_toGame(const TableLines& input, bool spinner4, const TableFrame& frame) {
  TableLayout out;
  out.spinner4 = spinner4;
  out.match = input;
  // A re-root gives the map a spinner, so the walk restarts at most once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Drops the tiles of an abandoned walk before the second attempt.
    out.tiles.clear();
    out.spinner_ins = out.origin_ins = kNoTile;
    const TableLines& m = out.match;
    if (m.empty()) {
      out.start_marker = true;
      return out;
    }
    if (m.L.empty() || m.R.empty()) return out;
    const bool hasS = !m.S.empty();
    // Once a spinner exists, the lines start with its pip, so L alone gives the centre; before
    // that, L and R start with the two halves of the centre tile.
    const std::string centre = hasS ? std::string(2, m.L[0]) : pairCode(m.L[0], m.R[0]);
    out.tiles.push_back(Dominoes_createUnit_start(centre, frame.w, frame.cx, frame.cy));
    bool restart = false;
    for (char key : {'L', 'R', 'U', 'D'}) {
      const std::string& line = m.line(key);
      // Every line grows from the centre tile at index 0, and its first character is a pip of that
      // tile. "4365" therefore adds 34, 36 and 56.
      int prev = 0;
      for (size_t i = 1; i < line.size() && !restart; ++i) {
        const std::string code = pairCode(line[i - 1], line[i]);
        if (isDouble(code) && !hasS) {
          TableLines rerooted = TableLines_reroot(m);
          // A double that the re-root cannot place (not at the end of its line)
          // is laid as it stands rather than looping.
          if (!rerooted.S.empty()) {
            // m and line refer into out.match, so the walk has to be left right after this
            // assignment.
            out.match = std::move(rerooted);
            restart = true;
            break;
          }
        }
        out.tiles[prev].endpoint = false;
        const int next = Dominoes_createUnit(out.tiles, code, prev, std::string(1, key), frame.w);
        out.tiles[next].endpoint = true;
        prev = next;
      }
      if (restart) break;
    }
    if (restart) continue;

    LaidTile& c = out.tiles[0];
    if (out.tiles.size() == 1) {
      c.endpoint = true;
    } else if (hasS) {
      // A line of one character has no tile beyond the centre, so the centre itself is still an
      // open end there. U and D count only when spinner4 lets them be played.
      if (m.L.size() == 1 || m.R.size() == 1 ||
          (spinner4 && ((!m.U.empty() && m.U.size() == 1) || (!m.D.empty() && m.D.size() == 1))))
        c.endpoint = true;
    } else if (m.L.size() == 1 || m.R.size() == 1) {
      c.endpoint = true;
    }
    if (hasS) {
      out.spinner_ins = out.find(m.S);
      if (out.spinner_ins != kNoTile) out.tiles[out.spinner_ins].spinner = true;
    }
    out.origin_ins = out.find(m.origin);
    if (out.origin_ins != kNoTile) out.tiles[out.origin_ins].origin = true;
    Dominoes_toGame_order(out.tiles, frame.box_left, frame.box_right);
    return out;
  }
  return out;
}

TableLayout Dominoes_toGame(const MatchLines& match, bool spinner4, const TableFrame& frame) {
  return Dominoes_toGame(TableLines_of(match), spinner4, frame);
}

TableLayout Dominoes_toGame(const Table& table, const TableFrame& frame) {
  return Dominoes_toGame(table.match, table.spinner4, frame);
}

}  // namespace rules
