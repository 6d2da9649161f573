/*
 * Runs the match table: a game document comes in, is checked, becomes controller state, and from
 * that state the seats, hand row and laid tiles are rebuilt. Dominoes_recv is the one path by
 * which a new document changes the table, whether it comes from the opening carrier, from a local
 * move or from another caller. Dominoes_Move works on a copy of the table, turns the result into
 * the next document and feeds it back through Dominoes_recv. The layout held in the controller is
 * the source for the tile entities, which are thrown away and recreated from it. The functions
 * find the controller through Dominoes_ctrl, so it must exist before they are called.
 */
#include "table/controller.h"

#include <cstdlib>
#include <optional>

#include "backend/firebase.h"
#include "config/settings.h"
#include "log/log.h"
#include "nlohmann/json.hpp"
#include "rules/endpoint_match.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/turns.h"
#include "table/camera.h"
#include "table/effects.h"
#include "table/end_popups.h"
#include "table/match_log.h"
#include "table/match_store.h"
#include "table/online_seam.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/buttons.h"
#include "ui/list_scaler.h"
#include "ui/sound_adapter.h"
#include "ui/view_scaler.h"

namespace {

constexpr int kBoxAlarm = 1;
constexpr int kHintAlarm = 2;
constexpr int kHintFrames = 450;
// The hand row: the tiles lie across it, never larger than this.
constexpr double kHandMaxScale = 0.9;
// Distance of the row's centre from the bottom edge. The table box in onAlarm stops 370 above that
// edge, so the two numbers need to change together.
constexpr double kHandFromBottom = 250;
// The largest Fives badge reads +60.
constexpr int kMaxBadgePoints = 60;

// Seat places by index in the turn order.
void seatPlace(const engine::Game& g, int a, double& x, double& y, int& dir) {
  // Even indexes go on the left and odd ones on the right; the first two seats are at y 100 and
  // later ones at 280. Index 2 therefore gets x 100, y 280 and dir 2, the value Dominoes_lastMove
  // reads as "left side" when it places the markers.
  const double w = g.guiWidth();
  x = (a % 2 == 0) ? 100 : w - 100;
  y = a < 2 ? 100 : 280;
  dir = (a % 2 == 0) ? 2 : 0;
}

// Counts over the whole run: it lives outside the controller, so opening another match does not
// reset it. Refused documents are not counted.
long long appliedDocuments = 0;

bool devKeysEnabled() {
  const char* v = std::getenv("DOMINOES_DEV_KEYS");
  return v && std::string(v) == "1";
}

}  // namespace

// ---------------------------------------------------------------- controller

Dominoes_controller* Dominoes_ctrl(engine::Game& g) {
  return g.first<Dominoes_controller>();
}

const char* Dominoes_goalHint(rules::Variant rules) {
  return rules == rules::Variant::Fives ? "Чтобы выиграть, надо дойти до 150"
                                        : "Чтобы выиграть, бросьте все свои камни";
}

// Builds a fresh copy from the controller's fields and the seat entities, so callers may change it
// freely. Hands and points come from the Dominoes_player entities, which makes them the live
// record between documents, including anything done to hand_list since the last one. A uid without
// an entity still gets a seat, with an empty hand, so the seat numbers stay in step with
// list_order.
rules::Table Dominoes_controller::table() const {
  rules::Table t;
  t.match = match;
  t.setRules(rules);
  engine::Game& g = game();
  for (const std::string& uid : list_order) {
    rules::Seat s;
    s.uid = uid;
    if (Dominoes_player* p = Dominoes_seat(g, uid)) {
      for (const std::string& code : p->hand_list)
        if (auto tile = rules::parseTile(code)) s.hand.push_back(*tile);
      s.points = p->points;
    }
    t.seats.push_back(std::move(s));
  }
  const int turn = t.seatOf(playerTurn);
  // seatOf gives a negative number for an unknown uid; seat 0 then stands in, so playerTurn does
  // not become a negative index.
  t.playerTurn = turn < 0 ? 0 : turn;
  return t;
}

std::string Dominoes_controller::matchText() const {
  return rules::toJson(match).dump();
}

rules::GameDoc Dominoes_controller::current() const {
  return rules::Dominoe_getGame(opening, table());
}

// Leaves for the stage screen before any table is built when the carrier is absent, its text does
// not parse or the checks fail; hasOpening then stays false. myUid has to be set before
// Dominoes_recv, which uses it to pick the local hand and the kind of each seat.
void Dominoes_controller::onCreate() {
  engine::Game& g = game();
  depth = -30;
  myUid = Dominoes_localUid();
  intent* carrier = g.first<intent>();
  if (!carrier || carrier->json.empty()) {
    logging::warning("Dominoes_controller", "no match to open, back to the stage screen");
    g.goTo("vsCPU_select");
    return;
  }
  auto doc = rules::parseGameDoc(std::string_view(carrier->json));
  std::string why = doc ? Dominoes_validate(*doc) : doc.error();
  if (!why.empty()) {
    logging::error("Dominoes_controller", std::string("the match cannot be opened: ") + why);
    g.goTo("vsCPU_select");
    return;
  }
  opening = *doc;
  hasOpening = true;
  strong = g.screen() == "vsCPU_game" && vsCPU_strong;
  if (strong) logging::info("Dominoes_controller", "the computers are the strong opponent");
  // From here bottom_playersInfo holds the value for this number of seats, which the buttons
  // created below and the box alarm depend on.
  Dominoes_recv(g, *doc);

  g.create<Dominoes_camera>();
  // The fit at the end of Dominoes_recv came before the camera existed and did nothing, so it is
  // asked for again here.
  Dominoes_camera_fit(g);
  if (g.screen().find("CPU") != std::string::npos) {
    RoomBack_gui& back = g.createAt<RoomBack_gui>(100, bottom_playersInfo);
    back.target = "vsCPU_select";
  }
  g.createAt<sound_gui>(g.guiWidth() - 100, bottom_playersInfo);
  g.create<Game_start>();
  // Dominoes_recv may already have started the first seat's turn; this replaces the time on a
  // running turn timer with the first-move allowance.
  for (Dominoes_player* p : g.all<Dominoes_player>())
    if (p->turnTimerRunning()) p->alarm[kSeatTurnAlarm] = kFirstMoveFrames;
  alarm[kBoxAlarm] = 1;
  text_alpha = 1;
  alarm[kHintAlarm] = kHintFrames;
}

void Dominoes_controller::onAlarm(int i) {
  engine::Game& g = game();
  if (i == kBoxAlarm) {
    // The box is set in screen units, below the seats and above the hand row, then converted to
    // world units because the layout is computed in those.
    dominoes_bbox_left_gui = 10;
    dominoes_bbox_top_gui = bottom_playersInfo + 50;
    dominoes_bbox_right_gui = g.guiWidth() - 10;
    dominoes_bbox_bottom_gui = g.guiHeight() - 370;
    dominoes_bbox_left = X_fromGUI(g, dominoes_bbox_left_gui);
    dominoes_bbox_top = Y_fromGUI(g, dominoes_bbox_top_gui);
    dominoes_bbox_right = X_fromGUI(g, dominoes_bbox_right_gui);
    dominoes_bbox_bottom = Y_fromGUI(g, dominoes_bbox_bottom_gui);
    // The opening document was laid out before the box was known: lay it out again
    // against the real box, so long lines bend where they leave the table.
    if (!match.empty()) {
      rules::TableFrame frame;
      frame.box_left = dominoes_bbox_left;
      frame.box_right = dominoes_bbox_right;
      std::vector<std::pair<std::string, double>> growing;  // tiles still shrinking back
      // Dominoes_mirrorLayout destroys the tile entities and their animation state with them. The
      // code and scale of a tile in mid-animation are kept here and put back on its replacement,
      // so the last laid tile does not jump to full size.
      for (const Dominoe_game* t : g.all<Dominoe_game>())
        if (t->toScale) growing.emplace_back(t->dominoe, t->scaleX);
      layout = rules::Dominoes_toGame(match, spinner4, frame);
      Dominoes_mirrorLayout(g);
      for (Dominoe_game* t : g.all<Dominoe_game>())
        for (const auto& [code, scale] : growing)
          if (t->dominoe == code) {
            t->toScale = true;
            t->depth = -1;
            t->scaleX = t->scaleY = scale;
          }
      Dominoes_camera_fit(g);
    }
  }
}

void Dominoes_controller::onStep() {
  // The hint stays for the 450 frames of its alarm, then fades in about 40 more (1 / 0.025).
  if (alarm[kHintAlarm] <= 0 && text_alpha > 0) text_alpha -= 0.025;
}

void Dominoes_controller::onKey(const engine::KeyEvent& k) {
  // Development save and load: only on the versus-computer table, behind a setting.
  if (!k.down || k.repeat || !devKeysEnabled()) return;
  engine::Game& g = game();
  if (g.screen() != "vsCPU_game" || g.input().textActive()) return;
  if (k.scancode == SDL_SCANCODE_S) Dominoes_save(g, kDevMatchFile);
  if (k.scancode == SDL_SCANCODE_L) Dominoes_load(g, kDevMatchFile);
}

void Dominoes_controller::onDrawGui(engine::Canvas& c) {
  if (text_alpha <= 0) return;
  engine::TextStyle st;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.alpha = text_alpha;
  c.text(Dominoes_goalHint(rules), game().guiWidth() / 2, game().guiHeight() - 400, st);
}

// ---------------------------------------------------------------- carrier

void intent::onCreate() {
  carry();
  persistent = false;
  alarm[0] = 1;
}

void intent::onAlarm(int i) {
  if (i != 0) return;
  // Gone one frame after the change of screen it was made for, whenever that comes.
  if (carrier())
    alarm[0] = 1;
  else
    destroy();
}

intent& intent_create(engine::Game& g) {
  // Older carriers go first, so that the next screen's first<intent>() cannot pick up an outdated
  // document.
  for (intent* old : g.all<intent>()) old->destroy();
  return g.create<intent>();
}

// ---------------------------------------------------------------- checks

std::string Dominoes_validate(const rules::GameDoc& doc) {
  // A document without a last move has nothing further to check and passes.
  if (!doc.lastMove) return "";
  const rules::LastMove& m = *doc.lastMove;
  if (doc.table.seatOf(m.player_uid) < 0)
    return "\"lastMove\" names a seat that is not in \"order\"";
  if (m.draw < 0 || m.draw > 21) return "\"lastMove\"/\"draw\" must be 0 to 21";
  if (m.points != 0) {
    if (doc.table.rules != rules::Variant::Fives) return "\"lastMove\"/\"points\" outside Fives";
    // Keeps the badge frame in range: Dominoes_lastMove shows points / 5 - 1, so 5 gives frame 0
    // and 60 gives frame 11. A value of 12 or 65 is refused.
    if (m.points < 0 || m.points % 5 != 0 || m.points > kMaxBadgePoints)
      return "\"lastMove\"/\"points\" must be 0 or a multiple of 5 up to 60";
  }
  // laid is a bit set of tiles; a zero result means the named tile's bit is not in it.
  if (m.dominoe && (doc.table.match.laid & rules::maskOf(*m.dominoe)) == 0)
    return "\"lastMove\"/\"dominoe\" is not on the table";
  return "";
}

// ---------------------------------------------------------------- the move cycle

namespace {

// Creates a seat entity the first time its uid appears and afterwards only refreshes it, so the
// kind of seat is decided once. The computer test comes first, then the local player, and whoever
// is left is a remote player. It copies playerTurn and rules from the controller, so both must be
// set before the call.
void Dominoes_profiles(engine::Game& g, Dominoes_controller& ctl, const rules::GameDoc& doc) {
  const rules::Table& t = doc.table;
  const bool online = Dominoes_online(g) != nullptr;
  for (std::size_t a = 0; a < t.seats.size(); ++a) {
    const rules::Seat& s = t.seats[a];
    double x = 0, y = 0;
    int dir = 0;
    seatPlace(g, int(a), x, y, dir);
    Dominoes_player* p = Dominoes_seat(g, s.uid);
    if (!p) {
      if (rules::isCpuUid(s.uid))
        p = &g.createAt<Dominoes_player_cpu>(x, y);
      else if (s.uid == ctl.myUid)
        p = online ? &g.createAt<Dominoes_player_online_you>(x, y)
                   : &g.createAt<Dominoes_player_you>(x, y);
      else
        p = &g.createAt<Dominoes_player_online_other>(x, y);
    }
    p->x = x;
    p->y = y;
    p->scale = 0.6;
    p->uid = s.uid;
    p->myUid = ctl.myUid;
    p->draw_dir = dir;
    p->turn = int(a);
    p->itsMyTurn = s.uid == ctl.playerTurn;
    p->rules = ctl.rules;
    p->hand_list.clear();
    for (rules::Tile tile : s.hand) p->hand_list.push_back(tile.code());
    p->points = s.points;
  }
}

// The hand row is rebuilt whenever it does not hold exactly the local hand.
void Dominoes_hand(engine::Game& g, const std::vector<std::string>& hand) {
  ListScaler* row = Dominoes_handRow(g);
  if (row) {
    std::vector<std::string> shown;
    for (const auto& r : row->list)
      if (auto* h = dynamic_cast<Dominoe_hand*>(r.get())) shown.push_back(h->dominoe);
    // The comparison includes order. An unchanged hand keeps its entities and whatever state they
    // carry.
    if (shown == hand) return;
    row->destroy();
    for (Dominoe_hand* h : g.all<Dominoe_hand>()) h->destroy();
  }
  std::vector<engine::Ref<engine::Entity>> tiles;
  for (const std::string& code : hand) {
    Dominoe_hand& h = g.create<Dominoe_hand>();
    h.dominoe = code;
    h.frame = h.faceFrame();
    tiles.push_back(h.ref<engine::Entity>());
  }
  // Tile spacing is the height of the body sprite, or 100 when that sprite is not known.
  const double step = g.sprites().info(kTileBody) ? g.sprites().info(kTileBody)->height : 100;
  ListScaler_create(g, g.guiWidth() / 2, g.guiHeight() - kHandFromBottom, "H", g.guiWidth(), step,
                    10, 1, kHandMaxScale, std::move(tiles));
}

// Plays the feedback for the move that led to this document. It needs the seats and the laid-tile
// entities in place, because it looks up both.
void Dominoes_lastMove(engine::Game& g, const rules::GameDoc& doc) {
  if (!doc.lastMove) return;
  const rules::LastMove& m = *doc.lastMove;
  Dominoes_player* seat = Dominoes_seat(g, m.player_uid);
  if (!seat) return;
  // The markers appear 150 units from the seat on its inner side: to the right of a left-hand seat
  // and to the left of a right-hand one.
  const double X = seat->draw_dir == 2 ? seat->x + 150 : seat->x - 150;
  for (int a = 0; a < m.draw; ++a) {
    Game_onePlus& p = g.createAt<Game_onePlus>(X, seat->y);
    p.depth = -a;
    p.owner = seat;
    // Markers start 10 frames apart. With draw 3 the +1 markers wait 1, 11 and 21 frames, and the
    // -1 marker for the laid tile follows at 31.
    p.alarm[0] = 10 * a + 1;
  }
  if (!m.dominoe) {
    g.createAt<Game_block>(seat->x, seat->y);
  } else {
    Game_oneMinus& p = g.createAt<Game_oneMinus>(X, seat->y);
    p.owner = seat;
    p.alarm[0] = 10 * m.draw + 1;
    const std::string code = m.dominoe->code();
    for (Dominoe_game* t : g.all<Dominoe_game>()) {
      if (t->dominoe != code) continue;
      Sound_Adapter_play(g, ui::Cue_tileLaid, 10, false);
      // The new tile is drawn in front at double size, and toScale marks it as still shrinking to
      // its place.
      t->depth = -1;
      t->toScale = true;
      t->scaleX = t->scaleY = 2;
    }
  }
  if (m.points > 0) {
    Game_addFives& b = g.createAt<Game_addFives>(seat->x, seat->y);
    b.frame = m.points / 5 - 1;
  }
}

}  // namespace

namespace {

// The entity shows the layout entry: place, turn and sides.
void mirrorGeometry(Dominoe_game& e, const rules::LaidTile& t) {
  e.x = t.x;
  e.y = t.y;
  e.angle = t.angle;
  e.dir = t.dir;
  e.pips = t.pips;
  e.distances = t.distances;
}

}  // namespace

// Replaces all laid-tile entities, so pointers and ids taken before the call are stale afterwards.
// Entity i is built from layout entry i, and Dominoes_children_girate relies on that index.
void Dominoes_mirrorLayout(engine::Game& g) {
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return;
  g.destroyAll<Dominoe_game>();
  g.destroyAll<Dominoe_startPod>();
  // Cleared before the early return below, so an empty table does not keep ids of destroyed tiles.
  ctl->origin_ins = ctl->spinner_ins = engine::kNone;
  ctl->origin_dominoe = ctl->spinner_dominoe = "";
  const rules::TableLayout& lay = ctl->layout;
  if (lay.start_marker) {
    g.createAt<Dominoe_startPod>(rules::kWorldCenterX, rules::kWorldCenterY);
    return;
  }
  std::vector<Dominoe_game*> made;
  for (std::size_t i = 0; i < lay.tiles.size(); ++i) {
    const rules::LaidTile& t = lay.tiles[i];
    Dominoe_game& e = g.createAt<Dominoe_game>(t.x, t.y);
    e.dominoe = t.dominoe;
    e.frame = e.faceFrame();
    e.index = int(i);
    mirrorGeometry(e, t);
    e.line_key = t.line_key;
    e.endpoint = t.endpoint;
    e.origin = t.origin;
    e.spinner = t.spinner;
    made.push_back(&e);
  }
  // Links need a second pass: a tile's owner or child may stand later in the list and has no
  // entity until the first pass is over. A negative index means no link.
  for (std::size_t i = 0; i < lay.tiles.size(); ++i) {
    const rules::LaidTile& t = lay.tiles[i];
    if (t.owner >= 0) made[i]->owner = made[std::size_t(t.owner)];
    if (t.child >= 0) made[i]->child = made[std::size_t(t.child)];
  }
  if (lay.spinner_ins >= 0) {
    ctl->spinner_ins = made[std::size_t(lay.spinner_ins)]->id();
    ctl->spinner_dominoe = lay.tiles[std::size_t(lay.spinner_ins)].dominoe;
  }
  if (lay.origin_ins >= 0) {
    ctl->origin_ins = made[std::size_t(lay.origin_ins)]->id();
    ctl->origin_dominoe = lay.tiles[std::size_t(lay.origin_ins)].dominoe;
  }
}

// Turns the tiles in the layout first and then copies only the geometry, so entities, ids and
// links survive. The turn lives in ctl->layout alone; the next document computes the layout afresh
// and drops it.
void Dominoes_children_girate(engine::Game& g, int layoutIndex, int degrees) {
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || layoutIndex < 0 || layoutIndex >= int(ctl->layout.tiles.size())) return;
  rules::Dominoes_children_girate(ctl->layout.tiles, layoutIndex, degrees);
  for (Dominoe_game* e : g.all<Dominoe_game>()) {
    if (e->index < 0 || e->index >= int(ctl->layout.tiles.size())) continue;
    mirrorGeometry(*e, ctl->layout.tiles[std::size_t(e->index)]);
  }
  Dominoes_camera_fit(g);
}

bool Dominoes_recv(engine::Game& g, const std::string& json, bool logged) {
  auto doc = rules::parseGameDoc(std::string_view(json));
  if (!doc) {
    logging::error("Dominoes_recv", std::string("document refused: ") + doc.error());
    return false;
  }
  return Dominoes_recv(g, *doc, logged);
}

// The checks come before any change, so a refused document leaves the table as it was. After that
// the order matters: controller fields first, then seats, layout, tile entities and last-move
// effects, and only then the end check that opens a popup or starts the next turn.
bool Dominoes_recv(engine::Game& g, const rules::GameDoc& doc, bool logged) {
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return false;
  if (const std::string why = Dominoes_validate(doc); !why.empty()) {
    logging::error("Dominoes_recv", std::string("document refused: ") + why);
    return false;
  }
  if (!logged) MatchLog_doc(g, doc);
  ++appliedDocuments;
  ctl->applied = doc;
  ctl->history.push_back(doc);
  const rules::Table t = rules::Dominoes_read(doc);  // the map re-rooted, flags from rules
  // The count covers the draws of one turn. Dominoes_Move has already written it into its document
  // by the time this clears it.
  ctl->boneyardDraw = 0;
  ctl->list_order.clear();
  for (const rules::Seat& s : t.seats) ctl->list_order.push_back(s.uid);
  ctl->playerTurn = t.turnSeat().uid;
  ctl->match = t.match;
  // With no tile laid, the old row and its tiles are dropped without comparing hands, so a new
  // deal starts with new entities.
  if (t.match.empty()) {
    if (ListScaler* row = Dominoes_handRow(g)) row->destroy();
    g.destroyAll<Dominoe_hand>();
  }
  // Matches the rows of seatPlace: two seats fill only the row at 100 and give 250, while three or
  // more also use the row at 280 and give 430.
  ctl->bottom_playersInfo = (t.seats.size() < 3 ? 100 : 280) + 150;
  std::vector<std::string> mine;
  // A client whose uid has no seat ends up with an empty hand row.
  if (const int me = t.seatOf(ctl->myUid); me >= 0)
    for (rules::Tile tile : t.seats[std::size_t(me)].hand) mine.push_back(tile.code());
  Dominoes_hand(g, mine);
  ctl->rules = t.rules;
  ctl->spinner4 = t.spinner4;
  ctl->boneyard = t.boneyard;
  Dominoes_profiles(g, *ctl, doc);

  rules::TableFrame frame;
  // While the opening document is applied these are still unset; the box alarm then repeats the
  // layout with real values.
  frame.box_left = ctl->dominoes_bbox_left;
  frame.box_right = ctl->dominoes_bbox_right;
  ctl->layout = rules::Dominoes_toGame(t.match, t.spinner4, frame);
  Dominoes_mirrorLayout(g);
  Dominoes_lastMove(g, doc);

  const rules::EndCheck end = rules::Dominoes_endCheck(t);
  switch (end.kind) {
    case rules::EndCheckKind::Winner:
      Dominoes_openWinner(g, t.seats[std::size_t(end.seat)].uid);
      break;
    case rules::EndCheckKind::RoundEnd:
      g.create<Popup_Dominoes_Fives_roundEnd>();
      break;
    case rules::EndCheckKind::Blocked:
      g.create<Game_blockedGame>();
      break;
    case rules::EndCheckKind::Turn:
      // The seat's turn starts only when the match goes on; the other results open a popup or a
      // banner instead.
      if (Dominoes_player* p = Dominoes_seat(g, ctl->playerTurn)) p->onUser(kSeatTurnStart);
      break;
  }
  Dominoes_camera_fit(g);
  return true;
}

namespace {

// The move read against the table; the reason for a refusal in `why`.
std::optional<rules::Move> checkedMove(const rules::Table& t, const std::string& tile,
                                       const std::string& uid, const std::string& line_key,
                                       std::string& why) {
  const int mover = t.seatOf(uid);
  if (mover < 0) {
    why = uid + " has no seat at this table";
    return std::nullopt;
  }
  if (mover != t.playerTurn) {
    why = "it is not " + uid + "'s turn";
    return std::nullopt;
  }
  rules::Move m;
  // An empty tile leaves the move without one, which is how a pass is expressed. A tile with an
  // empty line key is read as line "L".
  if (!tile.empty()) {
    auto parsed = rules::parseTile(tile);
    auto key = rules::parseLineKey(line_key.empty() ? "L" : line_key);
    if (!parsed || !key) {
      why = "bad move " + tile + " " + line_key;
      return std::nullopt;
    }
    m.tile = *parsed;
    m.line = *key;
  }
  if (std::string refused = rules::Dominoes_checkMove(t, m); !refused.empty()) {
    why = "move refused: " + refused;
    return std::nullopt;
  }
  return m;
}

}  // namespace

std::string Dominoes_moveRefusal(engine::Game& g, const std::string& tile, const std::string& uid,
                                 const std::string& line_key) {
  const Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return "no table";
  std::string why;
  // Runs the same check as Dominoes_Move on a throwaway table, so the two answers agree for the
  // same state; only the reason is kept.
  checkedMove(ctl->table(), tile, uid, line_key, why);
  return why;
}

bool Dominoes_Move(engine::Game& g, const std::string& tile, const std::string& uid,
                   const std::string& line_key) {
  logging::debug(uid, tile + " -> " + line_key);
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return false;
  // A copy: the rules core applies the move to it, and the controller itself changes only when
  // Dominoes_recv applies the finished document.
  rules::Table t = ctl->table();
  std::string why;
  const std::optional<rules::Move> checked = checkedMove(t, tile, uid, line_key, why);
  if (!checked) {
    logging::warning("Dominoes_Move", why);
    return false;
  }
  const rules::Move m = *checked;
  Dominoes_dimHand(g);
  const int points = rules::Dominoes_Move(t, m);
  rules::GameDoc next = rules::Dominoe_getGame(ctl->opening, t);
  // The opening document is the base for the next one; the last move adds who played, the tile,
  // the points and how many bones were drawn this turn.
  next = rules::Dominoe_inject_lastMove(std::move(next), uid, m.tile, points, ctl->boneyardDraw);
  const std::string json = rules::toJson(next).dump();
  // The log first, then the resume file: a kill between them resumes one document back.
  MatchLog_doc(g, next);
  if (!Dominoes_online(g)) Dominoes_stage_save(json, ctl->rules);
  // Passing true keeps the document from being logged a second time.
  Dominoes_recv(g, next, true);
  Dominoes_toOnline(g, json);
  return true;
}

bool Dominoes_toOnline(engine::Game& g, const std::string& json) {
  Dominoes_Online_Game_controller* online = Dominoes_online(g);
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  // Compares with the online controller's turnUid, not ctl->playerTurn, which Dominoes_recv has
  // already moved on to the next seat when Dominoes_Move gets here.
  if (!online || !ctl || ctl->myUid != online->turnUid) return false;
  // Exceptions are switched off, so bad text yields a discarded value that fails the object test.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return false;
  // The Firebase placeholder for a server timestamp: the database fills in its own time on
  // writing, so the clients' clocks do not matter.
  doc["timestamp"] = {{".sv", "timestamp"}};
  return online->publish(doc.dump());
}

long long Dominoes_appliedCount() {
  return appliedDocuments;
}

void Dominoes_lightHand(engine::Game& g, const std::vector<std::string>& codes) {
  // Tiles that are not named keep their present opacity, so dimming the others is up to the
  // caller.
  for (Dominoe_hand* h : g.all<Dominoe_hand>())
    for (const std::string& c : codes)
      if (h->dominoe == c) h->alpha = 1;
}
