/*
 * Converts between tile codes and tile indices and offers small helpers on code text. Parsing is
 * strict, whereas the text helpers compare characters without checking that they are pips.
 */
#include "rules/tile.h"

#include <algorithm>

namespace rules {

std::optional<Pip> parsePip(char c) {
  if (c < '0' || c > '6') return std::nullopt;
  return Pip(c - '0');
}

std::optional<Tile> parseTile(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  auto a = parsePip(code[0]), b = parsePip(code[1]);
  // The lower pip has to come first: "25" parses and "52" does not, so each tile has a single
  // accepted code.
  if (!a || !b || *a > *b) return std::nullopt;
  return Tile::of(*a, *b);
}

std::vector<std::string> Dominoes_list_full() {
  std::vector<std::string> out;
  out.reserve(kTileCount);
  for (int i = 0; i < kTileCount; ++i) out.push_back(Tile{std::uint8_t(i)}.code());
  return out;
}

bool Dominoe_isDouble(std::string_view tile) {
  return tile.size() >= 2 && tile[0] == tile[1];
}

std::string Dominoe_getMinPips(std::string_view tile) {
  // With fewer than two characters there is no second half to compare; the lone character, or
  // empty text, comes back.
  if (tile.size() < 2) return std::string(tile.substr(0, 1));
  return std::string(1, std::min(tile[0], tile[1]));
}

std::string Dominoe_getMaxPips(std::string_view tile) {
  if (tile.size() < 2) return std::string(tile.substr(0, 1));
  return std::string(1, std::max(tile[0], tile[1]));
}

bool Dominoe_containPip(std::string_view tile, std::string_view pip) {
  if (tile.size() < 2 || pip.empty()) return false;
  // Compared as whole text, so a pip longer than one character never matches.
  return pip == Dominoe_getMinPips(tile) || pip == Dominoe_getMaxPips(tile);
}

int Dominoe_getImageIndex(std::string_view tile) {
  auto t = parseTile(tile);
  return t ? t->index : -1;
}

std::string Dominoes_buildFrom2Pips(char a, char b) {
  return a <= b ? std::string{a, b} : std::string{b, a};
}

std::string String_invert(std::string_view text) {
  return std::string(text.rbegin(), text.rend());
}

}  // namespace rules
