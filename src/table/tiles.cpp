/*
 * Draws the tiles and turns touches on them into moves. A lit hand tile is pressed, which makes
 * the laid tiles it fits pulse, then held under the finger and released; the drop point picks an
 * endpoint, the endpoint gives the line, and onUser(0) checks the move and sends it to
 * Dominoes_Move. Laid tiles only show the controller's layout, and a tap on one turns the rest of
 * its line. Opacity doubles as state: a hand tile reacts to touch only above 0.5.
 */
#include "table/tiles.h"

#include <cmath>

#include "log/log.h"
#include "rules/endpoint_match.h"
#include "rules/layout.h"
#include "rules/tile.h"
#include "table/controller.h"
#include "table/seats.h"
#include "ui/list_scaler.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"
#include "ui/view_scaler.h"

namespace {

// The remainder keeps the sign of the angle, so -90 stays -90 and needs the added 360 to become
// 270.
int wrap360(double a) {
  int d = int(std::lround(a)) % 360;
  return d < 0 ? d + 360 : d;
}

}  // namespace

void Dominoe_drawTile(engine::Canvas& c, int face, double x, double y, double sx, double sy,
                      double angle, double alpha, engine::Colour tint) {
  // The body is only ever drawn upright or on its side, so its shading stays lit from above.
  const int a = wrap360(angle);
  // The body picture lies flat, so a tile nearer to 90 or 270 gets it turned by -90. At 180 the
  // body stays at 0 and only the face turns.
  const bool across = (a > 45 && a < 135) || (a > 225 && a < 315);
  c.sprite(kTileBody, 0, x, y, sx, sy, across ? -90 : 0, tint, alpha);
  if (face >= 0) c.sprite(kTileFaces, face, x, y, sx, sy, angle, tint, alpha);
}

// ---------------------------------------------------------------- tile base

void Dominoe::onCreate() {
  sprite = kTileFaces;
  scaleX = scaleY = 0.5;
}

void Dominoe::onStepBegin() {
  // Looked up every frame because the creator sets the code only after onCreate has run.
  frame = faceFrame();
}

int Dominoe::faceFrame() const {
  return rules::Dominoe_getImageIndex(dominoe);
}

void Dominoe::drawTile(engine::Canvas& c) const {
  Dominoe_drawTile(c, faceFrame(), x, y, scaleX, scaleY, angle, alpha, colour);
}

// ---------------------------------------------------------------- laid tile

void Dominoe_game::onCreate() {
  Dominoe::onCreate();
  depth = 0;
}

void Dominoe_game::highlight() {
  depth = -10;
  Tweetline_set(tween, 0);
  animation_imHere = true;
}

void Dominoe_game::onStep() {
  if (toScale) {
    // Closes a fifth of the gap to 0.5 each frame: from 1 it goes to 0.9, then 0.82, and after 18
    // frames it is under 0.51, snaps to 0.5 and clicks. Until then the pulse has to wait.
    scaleX += (0.5 - scaleX) / 5;
    if (scaleX < 0.51) {
      scaleX = 0.5;
      toScale = false;
      Sound_Adapter_play(game(), ui::Cue_tileClick, 10, false);
    }
    scaleY = scaleX;
  } else if (animation_imHere) {
    scaleX = scaleY = Tweetline_nullnulljumpjump(tween, 0.3, "", 0.5, 0.6);
  } else {
    scaleX = scaleY = 0.5;
  }

  // A tap on a laid tile turns the rest of its line.
  engine::Game& g = game();
  if (g.input().downs().empty() || Popup_isOn(g)) return;
  const Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || index < 0) return;
  // The distances (left, top, right, bottom) hold for scale 0.5. On a tile pulsing at 0.6, k is
  // 1.2 and a distance of 50 becomes 60.
  const double k = scaleX / 0.5;
  const engine::Rect box{x - distances[0] * k, y - distances[1] * k,
                         (distances[0] + distances[2]) * k, (distances[1] + distances[3]) * k};
  for (const auto& t : g.input().downs()) {
    // Touches on the hand and the seats are theirs, not the table's.
    if (ctl->dominoes_bbox_bottom_gui > 0 &&
        (t.guiY > ctl->dominoes_bbox_bottom_gui || t.guiY < ctl->dominoes_bbox_top_gui))
      continue;
    if (box.contains(t.worldX, t.worldY)) {
      // Returns after the first hit, so two fingers on one tile turn its line once.
      Dominoes_children_girate(g, index, 90);
      return;
    }
  }
}

void Dominoe_game::onDraw(engine::Canvas& c) {
  drawTile(c);
  if (endpoint) c.circle(x, y, 10, engine::colours::red);
}

// ---------------------------------------------------------------- hand tile

void Dominoe_hand::onCreate() {
  Dominoe::onCreate();
  alpha = 0.5;
  angle = 90;
  if (const Dominoes_controller* ctl = Dominoes_ctrl(game())) myUid = ctl->myUid;
  depth = -20;
}

engine::Rect Dominoe_hand::guiBox() const {
  // Across the row: the tile stands upright, half as wide as it is tall.
  const double hw = rules::kBlankTileWidth / 4 * scaleX, hh = rules::kBlankTileWidth / 2 * scaleY;
  return {x - hw, y - hh, 2 * hw, 2 * hh};
}

// One step of press, hold and release. The release branch returns before the press test, so a tile
// let go is not picked up again in the same frame. If the turn passes to another seat while the
// tile is held, it drops back into the row.
void Dominoe_hand::onStep() {
  engine::Game& g = game();
  if (Popup_isOn(g)) return;
  if (!lit()) return;
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return;
  if (myUid != ctl->playerTurn) {
    if (pressed) Dominoes_clearHighlights(g);
    pressed = false;
    return;
  }
  if (pressed && g.input().touching()) return;
  if (pressed) {
    Dominoes_clearHighlights(g);
    pressed = false;
    const engine::Point gui = g.input().firstGui();
    const engine::Point world = g.input().firstWorld();
    if (gui.y > press_y + 30) return;  // pulled down: back into the hand
    // On an empty table there is no endpoint to aim at, so the opening tile goes to line "L"
    // wherever it is dropped.
    if (g.first<Dominoe_startPod>()) {
      line_key_request = "L";
      onUser(0);
      return;
    }
    // Measured from where the held tile is drawn, 100 above the finger in world units, not from
    // the finger itself.
    const double dropX = gui.x, dropY = Y_toGUI(g, world.y + Yoffset);
    int best = -1, replaced = 0;
    double bestDist = 999999;
    for (int e : rules::Dominoe_getEndpoints_ins(ctl->layout)) {
      if (!rules::Dominoe_canEndpointMatch(ctl->layout, e, dominoe)) continue;
      const rules::LaidTile& t = ctl->layout.tiles[std::size_t(e)];
      const double d = std::hypot(X_toGUI(g, t.x) - dropX, Y_toGUI(g, t.y) - dropY);
      if (d < bestDist) {
        bestDist = d;
        best = e;
        ++replaced;
      }
    }
    if (best < 0) return;
    // replaced counts how often a nearer endpoint took over, not how many match. It is 1 when a
    // single endpoint fits, and the tile then goes there from any distance; otherwise the drop may
    // have to be within 200.
    if (!(bestDist < 200 || replaced == 1)) return;
    line_key_request = rules::Dominoes_getLineOfMove(ctl->layout, best, dominoe);
    if (line_key_request.empty()) return;
    onUser(0);
    return;
  }
  if (!pressed && !g.input().downs().empty()) {
    const engine::Rect b = guiBox();
    for (const auto& t : g.input().downs()) {
      if (!b.contains(t.guiX, t.guiY)) continue;
      pressed = true;
      press_y = t.guiY;
      Sound_Adapter_play(g, ui::Cue_tileClick, 10, false);
      Dominoes_clearHighlights(g);
      for (int e : rules::Dominoes_getEndpointMatchs(ctl->layout, dominoe))
        for (Dominoe_game* laid : g.all<Dominoe_game>())
          if (laid->index == e) laid->highlight();
      break;
    }
  }
}

// The refusal check comes before any change, because past it the tile leaves the row and is
// destroyed.
void Dominoe_hand::onUser(int n) {
  if (n != 0) return;
  engine::Game& g = game();
  // A move the table refuses leaves the tile where it was in the row.
  if (const std::string why = Dominoes_moveRefusal(g, dominoe, myUid, line_key_request);
      !why.empty()) {
    logging::info("Dominoe_hand", dominoe + " stays in the hand: " + why);
    pressed = false;
    return;
  }
  // Out of the row first, so the row matches the hand the move leaves.
  if (ListScaler* row = Dominoes_handRow(g)) {
    std::erase_if(row->list,
                  [this](const engine::Ref<engine::Entity>& r) { return r.id() == id(); });
    ListScaler_refresh(*row);
  }
  destroy();
  Dominoes_Move(g, dominoe, myUid, line_key_request);
}

// Draws the tile only while held, in world space; onDrawGui draws it only while it rests in the
// row, so it never shows twice.
void Dominoe_hand::onDraw(engine::Canvas& c) {
  if (!pressed) return;
  const engine::Point w = game().input().firstWorld();
  Dominoe_drawTile(c, faceFrame(), w.x, w.y + Yoffset, 0.5, 0.5, 90, 1);
}

void Dominoe_hand::onDrawGui(engine::Canvas& c) {
  if (pressed) return;
  drawTile(c);
}

// ---------------------------------------------------------------- start marker

void Dominoe_startPod::onCreate() {
  depth = 0;  // over the backdrop, like the laid tiles
}

void Dominoe_startPod::onDraw(engine::Canvas& c) {
  c.circle(x, y, 10, colour);
}

// ---------------------------------------------------------------- helpers

void Dominoes_dimHand(engine::Game& g) {
  for (Dominoe_hand* h : g.all<Dominoe_hand>()) h->alpha = 0.5;
}

void Dominoes_clearHighlights(engine::Game& g) {
  for (Dominoe_game* t : g.all<Dominoe_game>()) {
    // The size needs no reset here: with the flag off, onStep puts a settled tile back to 0.5.
    t->animation_imHere = false;
    t->depth = 0;
  }
}

// Found by type alone, so another ListScaler on the screen could be taken for the hand row.
ListScaler* Dominoes_handRow(engine::Game& g) {
  return g.first<ListScaler>();
}

Dominoe_hand& Dominoes_handAdd(engine::Game& g, const std::string& code) {
  Dominoe_hand& h = g.create<Dominoe_hand>();
  h.dominoe = code;
  // Set at once, since onStepBegin has not yet run for the new tile.
  h.frame = h.faceFrame();
  if (ListScaler* row = Dominoes_handRow(g)) {
    const ListScaler& r = *row;
    // Starts at the place of the last tile, or at the row's own x when the row is empty. Without a
    // row the tile is still returned, at its default scale.
    h.x = r.list_x.empty() ? r.x : r.list_x.back();
    h.y = r.y;
    h.scaleX = h.scaleY = 0;
    row->list.push_back(h.ref<engine::Entity>());
    ListScaler_refresh(*row);
  }
  return h;
}
