#pragma once
// Tiles on the play screen: the tile base, laid tiles (mirroring the rules
// core's layout), hand tiles and the start marker of an empty table.
#include <array>
#include <string>

#include "engine/game.h"
#include "ui/tween.h"

class ListScaler;

// Sprite names of the tile pictures.
inline constexpr const char* kTileBody = "Dominoe_white";          // 200 x 100, lying
inline constexpr const char* kTileFaces = "Dominoe_points_black";  // 28 frames, full-set order
inline constexpr const char* kTileBack = "Dominoe_back";           // a face-down tile

// Draws a tile: the blank body upright or on its side, then the face at the
// tile's own angle. face < 0 draws the body alone (a face-down tile).
void Dominoe_drawTile(engine::Canvas& c, int face, double x, double y, double sx, double sy,
                      double angle, double alpha, engine::Colour tint = engine::colours::white);

// The tile base: a code, its face frame and the drawing at scale 0.5.
class Dominoe : public engine::Entity {
 public:
  void onCreate() override;
  void onStepBegin() override;
  std::string dominoe;  // tile code; set by the creator right after creation
  // The face frame follows the code (looked up once the creator has set it).
  int faceFrame() const;

 protected:
  void drawTile(engine::Canvas& c) const;
};

// A laid tile. Its geometry is a copy of the controller's layout entry `index`.
class Dominoe_game : public Dominoe {
 public:
  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas& c) override;

  int index = engine::kNone;  // entry in the controller's layout
  engine::Ref<Dominoe_game> owner, child;
  std::array<std::string, 4> pips;
  std::array<double, 4> distances{};
  int dir = 0;
  std::string line_key;
  bool endpoint = false, origin = false, spinner = false;
  bool toScale = false;
  bool animation_imHere = false;
  ui::TweenPhases tween;

  // Restarts the pulse that marks a place for the held tile.
  void highlight();
};

// A tile of the local player's hand, in the hand row.
class Dominoe_hand : public Dominoe {
 public:
  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas& c) override;
  void onDrawGui(engine::Canvas& c) override;
  void onUser(int n) override;  // 0: play on line_key_request

  bool pressed = false;
  double press_y = engine::kUnset;
  double Yoffset = -100;
  std::string line_key_request;
  std::string myUid;

  // The tile's box in screen space at its place in the row (turned across the row).
  engine::Rect guiBox() const;
  bool lit() const { return alpha > 0.5; }
};

// Marks the empty table; its existence means the next tile opens the round.
class Dominoe_startPod : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas& c) override;
};

// Every hand tile to opacity 0.5.
void Dominoes_dimHand(engine::Game& g);
// Clears the place highlight of every laid tile.
void Dominoes_clearHighlights(engine::Game& g);
// The hand row, or nullptr.
ListScaler* Dominoes_handRow(engine::Game& g);
// Adds a hand tile with the code at the end of the row at scale 0 (it grows into place).
Dominoe_hand& Dominoes_handAdd(engine::Game& g, const std::string& code);
