#pragma once
// A domino face drawn from primitives over the blank tile picture, at any
// size and angle (the waiting indicator and the kit's rows use it).
#include "engine/canvas.h"

namespace ui {

// A tile of a | b pips centred at (cx, cy), `length` units along its long side,
// which runs vertically at angle 0 (a on top); angle in degrees counter-clockwise.
void drawDomino(engine::Canvas& c, double cx, double cy, double length, int a, int b,
                double angle = 0, double alpha = 1);

}  // namespace ui
