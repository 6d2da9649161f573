#pragma once
// Tiles of the double-six set as small integers, and the text forms of the
// game document ("25": lower pip first).
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

// A pip value 0..6.
using Pip = int;

inline constexpr int kTileCount = 28;
inline constexpr int kPipCount = 7;

// One tile: its index in the full set ("00" = 0 ... "66" = 27), which is also
// its face frame.
struct Tile {
  std::uint8_t index = 0;

  constexpr bool operator==(const Tile&) const = default;
  constexpr auto operator<=>(const Tile&) const = default;

  // The lower pip.
  constexpr Pip lo() const;
  // The higher pip.
  constexpr Pip hi() const;
  // Both pips equal.
  constexpr bool isDouble() const { return lo() == hi(); }
  // 1 when the tile shows pip p on either half.
  constexpr bool contains(Pip p) const { return lo() == p || hi() == p; }
  // The pip on the other half from p (p must be on the tile).
  constexpr Pip other(Pip p) const { return lo() == p ? hi() : lo(); }
  // Sum of both pips.
  constexpr int total() const { return lo() + hi(); }
  // The canonical two-character code, e.g. "25".
  std::string code() const { return {char('0' + lo()), char('0' + hi())}; }
  // The tile with pips a and b, in either order.
  static constexpr Tile of(Pip a, Pip b);
};

namespace detail {
struct TileTables {
  std::array<std::uint8_t, kTileCount> lo{}, hi{};
  std::array<std::array<std::uint8_t, kPipCount>, kPipCount> of{};
};
constexpr TileTables makeTileTables() {
  TileTables t;
  int i = 0;
  for (int a = 0; a < kPipCount; ++a)
    for (int b = a; b < kPipCount; ++b, ++i) {
      t.lo[i] = std::uint8_t(a);
      t.hi[i] = std::uint8_t(b);
      t.of[a][b] = t.of[b][a] = std::uint8_t(i);
    }
  return t;
}
inline constexpr TileTables kTiles = makeTileTables();
}  // namespace detail

constexpr Pip Tile::lo() const {
  return detail::kTiles.lo[index];
}
constexpr Pip Tile::hi() const {
  return detail::kTiles.hi[index];
}
constexpr Tile Tile::of(Pip a, Pip b) {
  return Tile{detail::kTiles.of[a][b]};
}

// A set of tiles, bit i = tile index i.
using TileMask = std::uint32_t;
inline constexpr TileMask kFullSet = (TileMask{1} << kTileCount) - 1;

// The one-bit mask of a tile.
constexpr TileMask maskOf(Tile t) {
  return TileMask{1} << t.index;
}
// Number of tiles in a mask.
constexpr int countOf(TileMask m) {
  return std::popcount(m);
}

namespace detail {
constexpr std::array<TileMask, kPipCount> makePipMasks() {
  std::array<TileMask, kPipCount> m{};
  for (int i = 0; i < kTileCount; ++i) {
    Tile t{std::uint8_t(i)};
    m[t.lo()] |= maskOf(t);
    m[t.hi()] |= maskOf(t);
  }
  return m;
}
}  // namespace detail
// Tiles that show pip p.
inline constexpr std::array<TileMask, kPipCount> kTilesWithPip = detail::makePipMasks();

// The canonical code parsed: nullopt for anything but "ab" with 0 <= a <= b <= 6.
std::optional<Tile> parseTile(std::string_view code);
// A pip character '0'..'6' parsed, or nullopt.
std::optional<Pip> parsePip(char c);

// The 28 codes of the full set in their fixed order.
std::vector<std::string> Dominoes_list_full();
// True when both characters of the code are equal (no validation).
bool Dominoe_isDouble(std::string_view tile);
// The lower pip character of a code, as text (no validation).
std::string Dominoe_getMinPips(std::string_view tile);
// The higher pip character of a code, as text (no validation).
std::string Dominoe_getMaxPips(std::string_view tile);
// True when pip (one character) is the code's lower or higher pip.
bool Dominoe_containPip(std::string_view tile, std::string_view pip);
// Index 0..27 of a canonical code in the full set; -1 for any other text.
int Dominoe_getImageIndex(std::string_view tile);
// The canonical code of the tile with these two pip characters.
std::string Dominoes_buildFrom2Pips(char a, char b);
// The text reversed.
std::string String_invert(std::string_view text);

}  // namespace rules
