#include "table/boneyard.h"

#include <algorithm>

#include "rules/tile.h"
#include "rules/turns.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/online_seam.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/sound_adapter.h"

namespace {

constexpr int kQueueAlarm = 0;  // the popup queue's
constexpr int kReleaseAlarm = 1;
constexpr int kWaitFrames = 60;
constexpr double kBoneScale = 0.4;

const engine::Colour kCream = engine::Colour::hex(0xf8f0d8);

std::string codeOf(rules::Tile t) {
  return std::string(t.code());
}

// Bone c stands in column c / 2 and row c % 2 of the panel's grid.
void layOutBones(Dominoe_Boneyard& p) {
  for (std::size_t c = 0; c < p.backyard_list.size(); ++c) {
    Dominoe_Boneyard_bone* b = p.backyard_list[c].get();
    if (!b) continue;  // a drawn bone leaves its place empty
    const int a = int(c) / 2, r = int(c) % 2;
    b->x = p.x + 93 * a - 280;
    b->y = p.y + 180 * r - 70;
    b->angle = 90;
  }
}

}  // namespace

std::string Dominoes_nextDraw(const rules::Table& t, const std::vector<std::string>& order) {
  const rules::TileMask left = rules::boneyardMask(t);
  for (const std::string& code : order)
    if (auto tile = rules::parseTile(code); tile && (left & rules::maskOf(*tile)) != 0) return code;
  return "";
}

// ---------------------------------------------------------------- popup

void Dominoe_Boneyard::onCreate() {
  Popup_system::onCreate();
  engine::Game& g = game();
  panel = "Game_boneyard";
  title_draw = false;
  text_draw = false;
  // The common start point, for the panel at its display scale.
  x = -(panelWidth() * displayScale + 100);
  y = g.guiHeight() / 2;
  if (Dominoes_controller* ctl = Dominoes_ctrl(g)) {
    for (rules::Tile t : rules::Dominoes_getBoneyard(ctl->table(), rules::gameRng())) {
      Dominoe_Boneyard_bone& b = g.create<Dominoe_Boneyard_bone>();
      b.dominoe = codeOf(t);
      b.popup = this;
      b.depth = depth - 1;  // just in front of the panel
      backyard_list.push_back(&b);
    }
  }
  paused = true;
  alarm[kReleaseAlarm] = kWaitFrames;
  layOutBones(*this);
}

void Dominoe_Boneyard::onAlarm(int i) {
  if (i == kQueueAlarm) {
    // Queued behind another popup: the queue may release it only after its own wait.
    if (!released) {
      if (alarm[kQueueAlarm] <= 0) alarm[kQueueAlarm] = 10;
      return;
    }
    Popup_system::onAlarm(i);
    return;
  }
  if (i != kReleaseAlarm) return;
  released = true;
  engine::Game& g = game();
  if (backyard_list.empty()) {
    // Nothing to draw: the turn passes and the popup never shows.
    if (Dominoes_controller* ctl = Dominoes_ctrl(g)) Dominoes_Move(g, "", ctl->myUid, "");
    destroy();
    return;
  }
  // Behind another popup it waits its turn in the queue.
  if (alarm[kQueueAlarm] > 0) return;
  paused = false;
}

void Dominoe_Boneyard::onStep() {
  Popup_system::onStep();
  layOutBones(*this);
}

void Dominoe_Boneyard::finish() {
  exit_ = true;
  for (auto& r : backyard_list)
    if (Dominoe_Boneyard_bone* b = r.get()) b->canSelect = false;
}

void Dominoe_Boneyard::onDrawGui(engine::Canvas& c) {
  const double s = displayScale;
  c.sprite(panel, 0, x, y, s, s);
  // The header band of the panel: its top 170 of 720.
  const double bandY = y + (88 - 360) * s;
  Dominoes_fitText(c, game(), "Базар", x, bandY, 600 * s, 130 * s, engine::Font::Large, kCream,
                   1.0);
}

void Dominoe_Boneyard::onDestroy() {
  for (auto& r : backyard_list)
    if (Dominoe_Boneyard_bone* b = r.get()) b->destroy();
  backyard_list.clear();
}

// ---------------------------------------------------------------- bone

void Dominoe_Boneyard_bone::onCreate() {
  sprite = kTileBack;
  scaleX = scaleY = kBoneScale;
  angle = 90;
}

engine::Rect Dominoe_Boneyard_bone::guiBox() const {
  const engine::SpriteInfo* i = game().sprites().info(sprite);
  const double w = i ? i->width : 200, h = i ? i->height : 100;
  // Turned across: as wide as the picture is high.
  const double hw = h * scaleY / 2, hh = w * scaleX / 2;
  return {x - hw, y - hh, 2 * hw, 2 * hh};
}

void Dominoe_Boneyard_bone::onStep() {
  engine::Game& g = game();
  if (going_out) {
    scaleX -= scaleX / 10;
    scaleY = scaleX;
    if (scaleX < 0.1) destroy();
    return;
  }
  const engine::Rect box = guiBox();
  const auto& downs = g.input().downs();
  if (!std::any_of(downs.begin(), downs.end(),
                   [&](const engine::Touch& t) { return box.contains(t.guiX, t.guiY); }))
    return;
  Sound_Adapter_play(g, ui::Cue_tileClick, 10, false);
  if (!canSelect) return;
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  Dominoe_Boneyard* owner = popup.get();
  if (!ctl || !owner) return;
  if (Dominoes_Online_Game_controller* online = Dominoes_online(g)) {
    // Online the room fixes the order of the draws: whichever bone is tapped,
    // it hands out the next tile of the room's list.
    if (const std::string next = Dominoes_nextDraw(ctl->table(), online->boneyard); !next.empty())
      dominoe = next;
  }
  ++ctl->boneyardDraw;
  going_out = true;
  Dominoes_handAdd(g, dominoe);
  if (Dominoes_player* me = Dominoes_seat(g, ctl->myUid)) me->hand_list.push_back(dominoe);
  const rules::Table t = ctl->table();
  const int me = t.seatOf(ctl->myUid);
  if (me < 0) return;
  const std::vector<rules::Tile> valid = rules::Dominoes_getValid(t, t.seats[std::size_t(me)].hand);
  if (!valid.empty()) {
    std::vector<std::string> codes;
    for (rules::Tile v : valid) codes.push_back(codeOf(v));
    Dominoes_lightHand(g, codes);
    owner->finish();
    return;
  }
  if (rules::boneyardMask(t) == 0) {
    // The last bone did not help: the turn passes, every drawn tile stays in the hand.
    Dominoes_Move(g, "", ctl->myUid, "");
    owner->finish();
  }
}

void Dominoe_Boneyard_bone::onDrawGui(engine::Canvas& c) {
  c.sprite(sprite, 0, x, y, scaleX, scaleY, angle, engine::colours::white, alpha);
}
