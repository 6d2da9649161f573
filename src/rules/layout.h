#pragma once
// Where each laid tile stands and how it is turned, as plain data. The table
// screen only mirrors these values onto its tile entities.
#include <array>
#include <string>
#include <vector>

namespace rules {

// The play screen's world is 1080 x 1920 units, portrait.
inline constexpr double kWorldWidth = 1080;
inline constexpr double kWorldHeight = 1920;
// The centre tile stands at the centre of the world.
inline constexpr double kWorldCenterX = kWorldWidth / 2;
inline constexpr double kWorldCenterY = kWorldHeight / 2;
// Width of the blank tile picture at scale 1 (the picture is 200 x 100). Tiles
// are drawn at scale 0.5, so a laid tile spans w/2 by w/4 world units.
inline constexpr double kBlankTileWidth = 200;
// The table box edges before the box is known.
inline constexpr double kBoxUnknown = -4;
// A line is bent once a tile lies this far beyond the table box.
inline constexpr double kBendMargin = 300;

// No tile (an empty owner or child).
inline constexpr int kNoTile = -4;

// Sides of a tile: 0 left (180 degrees), 1 up (90), 2 right (0), 3 down (270).
enum Side { kLeft = 0, kUp = 1, kRight = 2, kDown = 3 };

// One laid tile. owner and child are indices into the same list of laid tiles.
struct LaidTile {
  std::string dominoe;                // tile code
  std::string line_key;               // "L", "R", "U", "D"; "" for the centre tile
  int owner = kNoTile;                // the tile it hangs from
  int child = kNoTile;                // the next tile outward on its line
  bool endpoint = false;              // a tile may be laid against it
  bool origin = false;                // the first tile of the round
  bool spinner = false;               // the first double of the round
  std::array<std::string, 4> pips;    // pip shown toward each side, "" on a long side
  std::array<double, 4> distances{};  // half the tile's extent toward each side
  int dir = 0;                        // 0, 90, 180 or 270
  int angle = 0;                      // drawing angle in degrees, below 360
  double x = 0;
  double y = 0;
};

// A step of length r in direction deg (counter-clockwise, y grows downward).
// Exact for multiples of 90 degrees.
void Layout_step(double r, int deg, double& dx, double& dy);

// Quarter turn counter-clockwise: angle and dir + 90, sides rotated one place.
void Dominoes_90plus(LaidTile& t);
// Half turn: angle + 180, dir kept, opposite sides swapped.
void Dominoes_180(LaidTile& t);

// The centre tile at (cx, cy); a double stands upright across "L" and "R".
LaidTile Dominoes_createUnit_start(const std::string& code, double w, double cx, double cy);

// Appends the next tile of line_key against tiles[prev], turned and placed so
// that it touches prev end to end, and makes it prev's child. Returns its index.
int Dominoes_createUnit(std::vector<LaidTile>& tiles, const std::string& code, int prev,
                        const std::string& line_key, double w);

// The step of Dominoes_children_girate: turns tiles[t] and every tile beyond
// it on its line rigidly about the pivot by degrees (a multiple of 90;
// anything else turns nothing), each tile also turned in place.
void Dominoes_child_girate(std::vector<LaidTile>& tiles, double px, double py, int degrees, int t);

// Turns everything beyond tiles[t] on its line about a point of t (halfway
// from its centre to its end along its dir). degrees is a multiple of 90.
void Dominoes_children_girate(std::vector<LaidTile>& tiles, int t, int degrees);

// Bends the long lines of a table that has a spinner against the table box
// {left, right} in world units; a table without one is left as it is.
void Dominoes_toGame_order(std::vector<LaidTile>& tiles, double box_left, double box_right);

}  // namespace rules
