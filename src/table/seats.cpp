/*
 * Runs the seats of a match, from the drawn card to the moves of the computer. The kSeatTurnStart
 * event arms the turn alarm; when it fires, the computer's seat draws, plays or passes by itself,
 * while the local seat lights the playable tiles and waits for the player. Both recheck playerTurn
 * first, since the turn can change while the timer runs. Moves made here go out through
 * Dominoes_Move, with an empty code for a pass. Online seats add a bar that drains as the last
 * heartbeat ages.
 */
#include "table/seats.h"

#include <algorithm>

#include "log/log.h"
#include "profile/player_card_remote.h"
#include "rules/knowledge.h"
#include "rules/options.h"
#include "rules/turns.h"
#include "table/boneyard.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/tiles.h"
#include "ui/buttons.h"
#include "ui/popup.h"

namespace {

// The seat's nominal card size; seats draw it at their display scale.
constexpr double kSeatCard = 200;
// Face-down tiles beside the card.
constexpr double kBackScale = 0.2;
constexpr double kBackStep = 25;

}  // namespace

void Dominoes_player::onCreate() {
  PlayerProfile_gui::onCreate();
  w = h = kSeatCard;
  scaleX = scaleY = scale;
  depth = -5;
  alarm[1] = 1;  // the card's picture and name, once the creator has set the uid
}

// Alarm 1 is the card's and alarm 0 the turn's, so the two can run side by side. An override has
// to call this one, or the card is never set up.
void Dominoes_player::onAlarm(int i) {
  if (i == 1) {
    setUpCard();
    sprite_ok = true;
  }
}

void Dominoes_player::onStep() {
  if (itsMyTurn) {
    scaleX = scaleY = Tweetline_nullnulljumpjump(tween, 0.3, "", scale, scale + 0.1);
  } else {
    scaleX = scaleY = scale;
  }
}

void Dominoes_player::onDrawGui(engine::Canvas& c) {
  drawCard(c);
  const engine::Rect b = box();
  const double ty = y + 0.15 * b.h;
  // Tiles stand 25 apart, starting 20 outside the card. With draw_dir 2 and the card's right edge
  // at 300, the third tile (a = 2) lands at 300 + 50 + 20 = 370.
  for (std::size_t a = 0; a < hand_list.size(); ++a) {
    const double tx =
        draw_dir == 2 ? b.x + b.w + kBackStep * double(a) + 20 : b.x - kBackStep * double(a) - 20;
    c.sprite(kTileBody, 0, tx, ty, kBackScale, kBackScale, 90);
  }
  if (rules == rules::Variant::Fives) {
    const std::string s = std::to_string(points);
    c.digits(Font_Spr_number_game, s, x + 25, y - 5, engine::HAlign::Center, engine::VAlign::Middle,
             scaleX);
  }
}

Dominoes_player* Dominoes_seat(engine::Game& g, const std::string& uid) {
  for (Dominoes_player* p : g.all<Dominoes_player>())
    if (p->uid == uid) return p;
  return nullptr;
}

// ---------------------------------------------------------------- computer

void Dominoes_player_cpu::setUpCard() {
  nickname = "Соперник";
  picture = kDefaultAvatar;
}

// Turn start drops a decision left from an earlier turn. Play-best tries the strong computer
// first: if startDecision succeeds, onStepEnd makes the move later; otherwise the best move is
// made here at once, or a pass when there is none.
void Dominoes_player_cpu::onUser(int n) {
  engine::Game& g = game();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return;
  if (n == kSeatTurnStart) {
    decision_.reset();
    alarm[kSeatTurnAlarm] = kCpuThinkFrames;
  } else if (n == kSeatPlayBest) {
    if (ctl->strong && startDecision()) return;
    const rules::Table t = ctl->table();
    const int me = t.seatOf(uid);
    if (me < 0) return;
    auto best = rules::Dominoes_getBest(t, t.seats[std::size_t(me)].hand);
    if (!best) {
      onUser(kSeatPass);
      return;
    }
    Dominoes_Move(g, best->dominoe.code(), uid, std::string(rules::lineKeyName(best->line)));
  } else if (n == kSeatPass) {
    Dominoes_Move(g, "", uid, "");
  }
}

void Dominoes_player_cpu::onAlarm(int i) {
  Dominoes_player::onAlarm(i);
  if (i != kSeatTurnAlarm) return;
  engine::Game& g = game();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || ctl->playerTurn != uid) return;
  rules::Table t = ctl->table();
  const int me = t.seatOf(uid);
  if (me < 0) return;
  if (!rules::Dominoes_getValid(t, t.seats[std::size_t(me)].hand).empty()) {
    onUser(kSeatPlayBest);
    return;
  }
  if (ctl->boneyard) {
    // The bones are fetched once and then walked in order until the hand can play. Each tile goes
    // into hand_list and also into the local copy t, because the validity test reads that copy. If
    // the third bone is the first to fit, boneyardDraw rises by 3 and the seat plays; if none
    // fits, all are taken and the seat passes.
    std::vector<rules::Tile> bones = rules::Dominoes_getBoneyard(t, rules::gameRng());
    std::size_t next = 0;
    while (next < bones.size()) {
      ++ctl->boneyardDraw;
      hand_list.push_back(bones[next].code());
      t.seats[std::size_t(me)].hand.push_back(bones[next]);
      ++next;
      if (!rules::Dominoes_getValid(t, t.seats[std::size_t(me)].hand).empty()) {
        onUser(kSeatPlayBest);
        return;
      }
    }
  }
  onUser(kSeatPass);
}

bool Dominoes_player_cpu::startDecision() {
  engine::Game& g = game();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return false;
  // What this seat has seen of the match, with its hand as its draws left it.
  auto k = rules::SeatKnowledge_fromDocs(ctl->history, uid);
  const rules::Table t = ctl->table();
  const int me = t.seatOf(uid);
  if (!k || me < 0) {
    logging::warning("Dominoes_player_cpu",
                     uid + " plays the usual move: " + (k ? "no seat" : k.error()));
    return false;
  }
  k->hand = t.seats[std::size_t(me)].hand;
  k->handSize[std::size_t(me)] = k->hand.size();
  rules::McParams p;
  p.samples = kStrongSamples;
  p.threads = 1;
  p.seed = rules::gameRng().next();
  // Lets onStepEnd see whether the table moved on: with 7 documents applied at the start and 8
  // when the decision is ready, the result is dropped.
  decisionDocs_ = Dominoes_appliedCount();
  decision_ = std::make_unique<Dominoes_cpuDecision>(*k, p);
  return true;
}

// Polls the decision each frame and returns while it has no result. The move is copied into m, so
// clearing decision_ first is harmless and thinking() is already false when the move is made.
void Dominoes_player_cpu::onStepEnd() {
  if (!decision_) return;
  const std::optional<rules::Move> m = decision_->ready();
  if (!m) return;
  decision_.reset();
  engine::Game& g = game();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  // A decision for a table that has moved on since is not played.
  if (!ctl || ctl->playerTurn != uid || Dominoes_appliedCount() != decisionDocs_) return;
  if (m->isPass())
    onUser(kSeatPass);
  else
    Dominoes_Move(g, m->tile->code(), uid, std::string(rules::lineKeyName(m->line)));
}

void Dominoes_player_cpu::onDestroy() {
  decision_.reset();
}

// ---------------------------------------------------------------- local player

void Dominoes_player_you::setUpCard() {
  nickname = "Вы";
  picture = PlayerProfile_localPicture(game());
}

void Dominoes_player_you::onUser(int n) {
  if (n == kSeatTurnStart) alarm[kSeatTurnAlarm] = kLocalTurnFrames;
}

void Dominoes_player_you::onAlarm(int i) {
  Dominoes_player::onAlarm(i);
  if (i != kSeatTurnAlarm) return;
  engine::Game& g = game();
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl || ctl->playerTurn != uid) return;
  g.create<Game_yourTurn>();
  // Dimmed first, so that only the tiles lit below react to touch: Dominoe_hand ignores a tile at
  // opacity 0.5.
  Dominoes_dimHand(g);
  const rules::Table t = ctl->table();
  const int me = t.seatOf(uid);
  if (me < 0) return;
  const rules::Hand& hand = t.seats[std::size_t(me)].hand;
  const std::vector<rules::Tile> lit =
      t.empty() ? rules::Dominoes_getValid_hand_first(t, hand) : rules::Dominoes_getValid(t, hand);
  std::vector<std::string> codes;
  for (rules::Tile tile : lit) codes.push_back(tile.code());
  Dominoes_lightHand(g, codes);
  // With a playable tile the seat stops here, and the move comes from the hand tile the player
  // drops.
  if (!codes.empty()) return;
  if (ctl->boneyard)
    g.create<Dominoe_Boneyard>();
  else
    Dominoes_Move(g, "", ctl->myUid, "");
}

// ---------------------------------------------------------------- online seats

namespace {

// The bar beside a seat is drawn at half the picture's size.
constexpr double kSeatBarScale = 0.5;

}  // namespace

double Dominoes_player_online::freshness() const {
  if (!timestamp || !timestamp_ref) return 0;
  // A heartbeat 5000 ms old gives (20000 - 5000) / 20000 = 0.75. The clamp holds the result at 1
  // when the heartbeat is later than the estimate.
  return std::clamp((kFreshMs - (*timestamp_ref - *timestamp)) / kFreshMs, 0.0, 1.0);
}

void Dominoes_player_online::stepOnline() {
  // Counts on 30 frames a second, about 33.3 ms each, so without a new heartbeat a full bar
  // empties in 600 frames.
  if (timestamp_ref) *timestamp_ref += 1000.0 / 30.0;
}

// Draws the whole bar picture through a clip rectangle as wide as the fresh share. Both early
// exits come before the clip is set, and noClip at the end keeps it from cutting later drawing.
void Dominoes_player_online::drawFreshness(engine::Canvas& c, const Dominoes_player& seat) const {
  const double k = freshness();
  if (k <= 0) return;
  const engine::SpriteInfo* info = seat.game().sprites().info(kOnlineBar);
  if (!info) return;
  const double w = info->width * kSeatBarScale, h = info->height * kSeatBarScale;
  const engine::Rect b = seat.box();
  // Under the face-down tiles of the hand, which stand beside the card.
  const double top = seat.y + 0.15 * b.h + 24;
  // Rightwards from beside the right edge when the card writes to the right,
  // else leftwards from beside the left edge; the bar shrinks toward its start.
  if (seat.draw_dir == 2) {
    const double x0 = b.x + b.w + 10;
    c.clip({x0, top, w * k, h});
    c.sprite(kOnlineBar, 0, x0, top, kSeatBarScale, kSeatBarScale);
  } else {
    const double x1 = b.x - 10;
    // With w = 100 and freshness 0.75 the picture starts at x1 - 100, but only the part from x1 -
    // 75 to x1 shows.
    c.clip({x1 - w * k, top, w * k, h});
    c.sprite(kOnlineBar, 0, x1 - w, top, kSeatBarScale, kSeatBarScale);
  }
  c.noClip();
}

void Dominoes_player_online_you::onStep() {
  Dominoes_player_you::onStep();
  stepOnline();
}

void Dominoes_player_online_you::onDrawGui(engine::Canvas& c) {
  Dominoes_player_you::onDrawGui(c);
  drawFreshness(c, *this);
}

void Dominoes_player_online_other::setUpCard() {
  // The node is read by a card of the profile kind that knows the rule for
  // young players; the seat shows what that card finds.
  RealTime_PlayerProfile& card = game().create<RealTime_PlayerProfile>();
  card.uid = uid;
  card.ageRule = true;
  card.ageEveryFrame = false;
  card.gui = true;
  card.visible = false;
  card.w = w;
  card.h = h;
  card_ = card.ref<engine::Entity>();
}

// Copies the hidden card's findings every frame, so what it learns later still reaches the seat.
// The cast gives null both before the card exists and after it is gone, and sprite_ok is then
// false whatever onAlarm set.
void Dominoes_player_online_other::onStep() {
  Dominoes_player::onStep();
  stepOnline();
  auto* card = dynamic_cast<RealTime_PlayerProfile*>(card_.get());
  if (!card) {
    sprite_ok = false;
    return;
  }
  nickname = card->nickname;
  picture = card->picture;
  sprite_ok = card->sprite_ok;
  error = card->error;
}

void Dominoes_player_online_other::onDrawGui(engine::Canvas& c) {
  Dominoes_player::onDrawGui(c);
  drawFreshness(c, *this);
}

void Dominoes_player_online_other::onDestroy() {
  // The hidden card is an entity of its own, so it has to be destroyed along with the seat that
  // made it.
  if (engine::Entity* card = card_.get()) card->destroy();
}
