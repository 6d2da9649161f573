/*
 * Shows the popups that close a domino round or match and starts what comes next. A round popup
 * copies the seats into rows one frame after creation, then follows a chain of alarms that
 * displays the hands, moves tiles or totals, adds Fives points and finally sets exit_. Its
 * onUser(0) then asks for the next Fives round or, for a blocked round of another variant, opens
 * the winner popup. Points go into both the copied row and the live seat, so the award has to
 * happen before the next round is requested.
 */
#include "table/end_popups.h"

#include <algorithm>

#include "log/log.h"
#include "nlohmann/json.hpp"
#include "profile/player_card.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/rng.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/hooks.h"
#include "table/match_log.h"
#include "table/match_store.h"
#include "table/online_seam.h"
#include "table/seats.h"
#include "table/tiles.h"

namespace {

// Alarms of the end popups (alarm 0 is the popup queue's).
constexpr int kSetUpAlarm = 1;
constexpr int kFirstAlarm = 2;
constexpr int kSecondAlarm = 3;
// Fires last in both round popups, after the fourth and fifth alarms where those are used: it is
// the one that sets exit_.
constexpr int kThirdAlarm = 4;
constexpr int kFourthAlarm = 5;
constexpr int kFifthAlarm = 6;

// After set-up the round-end popup stays 45 + 15 + 30 = 90 frames; the blocked count stays 45 + 15
// + 60 = 120, or 45 + 15 + 30 + 15 + 30 = 135 in Fives.
constexpr int kFirstFrames = 45;
// Also the length of the tile movement: drawRows measures progress against it from what is left of
// the second alarm.
constexpr int kSecondFrames = 15;
constexpr int kThirdFrames = 30;
constexpr int kBlockedThirdFrames = 60;
constexpr int kFourthFrames = 30;
constexpr int kFifthFrames = 15;

const engine::DigitFont kGameDigits{"Spr_number_game", "0123456789", 1};
// The rows' face-down tiles: 40 x 20 at 25 apart, as beside the seats.
constexpr double kHandTileScale = 0.2;
const engine::Colour kDarkBrown = engine::Colour::hex(0x4a3012);
const engine::Colour kCream = engine::Colour::hex(0xf8f0d8);
const engine::Colour kInk = engine::Colour::hex(0x2e3a33);

// Both pips of every tile added up.
int pipTotal(const std::vector<std::string>& hand) {
  // Characters other than 0 to 6 add nothing, so a code containing 6 and 4 adds 10; an empty hand
  // totals 0.
  int sum = 0;
  for (const std::string& code : hand)
    for (char ch : code)
      if (ch >= '0' && ch <= '6') sum += ch - '0';
  return sum;
}

std::string seatName(const Dominoes_player& p) {
  return p.nickname.empty() ? p.shownName() : p.nickname;
}

std::string seatPicture(const Dominoes_player& p) {
  return p.picture.empty() ? std::string(kDefaultAvatar) : p.picture;
}

double toward(double a, double b, double k) {
  return a + (b - a) * k;
}

// The share of a 15-frame move done, from the frames its timer has left.
double share(int framesLeft, int frames) {
  // For 15 frames, 15 left gives 0, 6 left gives 0.6 and 0 left gives 1; the clamp holds the move
  // at its ends for values outside that range.
  return std::clamp(1.0 - double(framesLeft) / double(frames), 0.0, 1.0);
}

}  // namespace

// ---------------------------------------------------------------- winner

void Popup_Dominoes_winner::onCreate() {
  Popup_ok::onCreate();
  engine::Game& g = game();
  title_draw = false;
  text_draw = false;
  if (const Dominoes_controller* ctl = Dominoes_ctrl(g)) myUid = ctl->myUid;
  // Must be known before the delete below: finishing an online match leaves the resume file of an
  // offline one alone.
  imOnline = Dominoes_online(g);
  // A finished match cannot be resumed.
  if (!imOnline) Dominoes_stage_delete();
  // The uid is assigned after creation returns, so whatever depends on the winner waits one frame.
  alarm[kSetUpAlarm] = 1;
}

void Popup_Dominoes_winner::recordResult() {
  // The flag is set before the other conditions are tested, so the first call with a uid is final
  // even if it records nothing. myUid and imOnline must therefore be filled by then. The empty uid
  // is tested first so that an early call does not use up the one chance.
  if (recorded_ || uid.empty()) return;
  recorded_ = true;
  if (!imOnline && !myUid.empty() && uid == myUid) vsCPU_success();
}

void Popup_Dominoes_winner::onAlarm(int i) {
  Popup_ok::onAlarm(i);
  if (i != kSetUpAlarm) return;
  engine::Game& g = game();
  recordResult();
  // If the seat is not found both strings stay empty, and onDrawGui leaves out the name and the
  // picture.
  if (const Dominoes_player* p = Dominoes_seat(g, uid)) {
    picture = seatPicture(*p);
    nickname = seatName(*p);
  }
  const Dominoes_controller* ctl = Dominoes_ctrl(g);
  const int seats = ctl ? int(ctl->list_order.size()) : 2;
  const rules::Variant rules = ctl ? ctl->rules : rules::Variant::Draw;
  const int amount = Dominoes_matchPoints(seats, !myUid.empty() && uid == myUid, imOnline, rules);
  if (Dominoes_pointsHook) Dominoes_pointsHook(g, amount);
}

void Popup_Dominoes_winner::onUser(int n) {
  if (n != 0) return;
  engine::Game& g = game();
  if (Dominoes_Online_Game_controller* online = Dominoes_online(g)) {
    // Only the client holding the turn opens the follow-up room; the others follow it.
    if (g.screen() == "Online_game" && online->turnUid == myUid) {
      logging::info("Popup_Dominoes_winner", "follow-up room");
      online->followUp();
    }
    return;
  }
  if (Dominoes_interstitialHook) Dominoes_interstitialHook(g);
  g.goTo("vsCPU_select");
}

void Popup_Dominoes_winner::onDrawGui(engine::Canvas& c) {
  Popup_ok::onDrawGui(c);
  engine::Game& g = game();
  const double top = y - panelHeight() / 2;
  c.sprite("Popup_winner", 0, x, top + 100, 0.5, 0.5);
  // The ribbon of the picture, between its two stars: 383 x 96 of 700 x 260, below its middle.
  Dominoes_fitText(c, g, "Победа!", x, top + 100 + 11, 180, 44, engine::Font::Large, kDarkBrown,
                   0.75);
  if (!nickname.empty()) {
    engine::TextStyle st;
    st.font = engine::Font::Large;
    st.colour = kInk;
    st.halign = engine::HAlign::Center;
    st.valign = engine::VAlign::Middle;
    c.text(nickname, x, y - 200, st);
  }
  // The 217-pixel square starts at y - 148.5, which puts its middle at y - 40, the centre of the
  // ring drawn over it next.
  if (!picture.empty()) c.spriteStretched(picture, 0, x - 108.5, y - 148.5, 217, 217);
  c.sprite(kCardRing, 0, x, y - 40, 1, 1);
}

void Popup_Dominoes_winner::onDestroy() {
  // The picture is the seat's own, shared by name; nothing to free.
  picture.clear();
}

Popup_Dominoes_winner& Dominoes_openWinner(engine::Game& g, const std::string& uid) {
  // Creation comes first because onCreate fills myUid and imOnline, which recordResult reads once
  // the uid is set. Recording here instead of waiting for the alarm stores the win in the same
  // frame in which onCreate deletes the resume file.
  Popup_Dominoes_winner& p = g.create<Popup_Dominoes_winner>();
  p.uid = uid;
  p.recordResult();
  MatchLog_end(g, uid);
  return p;
}

// ---------------------------------------------------------------- rows

void Popup_Dominoes_roundBase::onCreate() {
  Popup_system::onCreate();
  title_draw = false;
  text_draw = false;
}

void Popup_Dominoes_roundBase::onDestroy() {
  map_players.clear();
  list_order.clear();
}

void Popup_Dominoes_roundBase::copySeats() {
  engine::Game& g = game();
  // The rows are a snapshot: later changes to the seats do not reach them. Clearing first makes a
  // repeated call start afresh, and without a controller the popup simply has no rows. A uid whose
  // seat is not found still gets a row with default values, so lookups by turn order succeed.
  list_order.clear();
  map_players.clear();
  if (const Dominoes_controller* ctl = Dominoes_ctrl(g)) list_order = ctl->list_order;
  for (const std::string& uid : list_order) {
    Dominoes_endRow row;
    if (const Dominoes_player* p = Dominoes_seat(g, uid)) {
      row.spr = seatPicture(*p);
      row.nickname = seatName(*p);
      row.points = p->points;
      row.hand_list = p->hand_list;
    }
    map_players[uid] = std::move(row);
  }
}

void Popup_Dominoes_roundBase::award(int points) {
  // With no winner nobody is paid. Otherwise the row is raised for the display and the seat for
  // the match itself; updating the row alone would lose the points when the popup goes.
  if (roundWinner.empty()) return;
  map_players[roundWinner].points += points;
  if (Dominoes_player* p = Dominoes_seat(game(), roundWinner)) p->points += points;
}

void Popup_Dominoes_roundBase::drawRows(engine::Canvas& c, bool hands, bool toWinner,
                                        int framesLeft) {
  // Zero also stands for "not moving": before and after the second alarm runs, the tiles are drawn
  // at their resting places.
  const double k = framesLeft > 0 ? share(framesLeft, kSecondFrames) : 0;
  for (std::size_t a = 0; a < list_order.size(); ++a) {
    const auto it = map_players.find(list_order[a]);
    if (it == map_players.end()) continue;
    const Dominoes_endRow& row = it->second;
    const double dy = sep * double(a);
    engine::TextStyle st;
    st.font = engine::Font::Large;
    st.colour = kInk;
    c.text(row.nickname, x - 10, y - 260 + dy, st);
    // The 130.2-pixel picture is centred on x - 120, y - 190, the ring's centre at the default
    // yofsset of -190; changing yofsset alone would part the two.
    if (!row.spr.empty()) c.spriteStretched(row.spr, 0, x - 185.1, y - 255.1 + dy, 130.2, 130.2);
    c.sprite(kCardRing, 0, x - 120, y + yofsset + dy, scaler, scaler);
    // Points count in Fives alone; the seats show them only there too.
    if (showPoints)
      c.digits(kGameDigits, std::to_string(row.points), x - 100, y + yofsset + dy,
               engine::HAlign::Center, engine::VAlign::Middle, scaler);
    if (!hands) continue;
    for (std::size_t b = 0; b < row.hand_list.size(); ++b) {
      // Tiles rest 25 apart from x. When moving they fly to the winner's row or, with toWinner
      // false, close up on x + 25. In the second case tile 2 starts at x + 50 and, with k at 0.6,
      // is drawn at x + 35.
      double px = x + 25 * double(b), py = y - 170 + dy;
      if (framesLeft > 0) {
        const double tx = toWinner ? goToWinner_x : x + 25;
        const double ty = toWinner ? goToWinner_y : y - 170 + dy;
        px = toward(px, tx, k);
        py = toward(py, ty, k);
      }
      // Face down, and large enough to count on the light panel.
      c.sprite(kTileBack, 0, px, py, kHandTileScale, kHandTileScale, 90);
    }
  }
}

namespace {

// The row of the uid, the goal of the flying tiles and totals set from it.
void setWinner(Popup_Dominoes_roundBase& p, int row) {
  engine::Game& g = p.game();
  p.winnerRow = row;
  p.roundWinner = row >= 0 && row < int(p.list_order.size()) ? p.list_order[std::size_t(row)] : "";
  // The goal is measured from the middle of the GUI, not from the popup's own position, so it
  // matches the rows while the popup rests there. Row 2 at a sep of 150 gives 90 below the middle;
  // a missing winner (-1) uses the first row's height.
  p.goToWinner_x = g.guiWidth() / 2 - 110;
  p.goToWinner_y = g.guiHeight() / 2 - 210 + p.sep * std::max(0, row);
}

void drawHeader(Popup_system& p, engine::Canvas& c) {
  const double top = p.y - p.panelHeight() / 2;
  c.sprite("Popup_RoundEnd", 0, p.x, top + 100, 0.5, 0.5);
  // The ribbon of the picture, between its two diamonds: 408 x 128 of 700 x 200.
  Dominoes_fitText(c, p.game(), "Конец раунда", p.x, top + 100 - 1, 190, 52, engine::Font::Large,
                   kCream, 0.75);
}

}  // namespace

// ---------------------------------------------------------------- Fives round end

void Popup_Dominoes_Fives_roundEnd::onCreate() {
  Popup_Dominoes_roundBase::onCreate();
  alarm[kSetUpAlarm] = 1;
}

void Popup_Dominoes_Fives_roundEnd::onAlarm(int i) {
  Popup_Dominoes_roundBase::onAlarm(i);
  switch (i) {
    case kSetUpAlarm: {
      copySeats();
      // The winner is the first seat in turn order with an empty hand; -1 remains if every hand
      // still holds tiles, and then no points are added and no round follows.
      int row = -1;
      for (std::size_t a = 0; a < list_order.size() && row < 0; ++a)
        if (map_players[list_order[a]].hand_list.empty()) row = int(a);
      setWinner(*this, row);
      alarm[kFirstAlarm] = kFirstFrames;
      break;
    }
    case kFirstAlarm:
      // This countdown is itself the animation: onDrawGui hands its remaining frames to drawRows.
      alarm[kSecondAlarm] = kSecondFrames;
      break;
    case kSecondAlarm: {
      alarm[kThirdAlarm] = kThirdFrames;
      int pips = 0;
      // The winner's own hand is empty and adds 0, so summing all the rows gives the opponents'
      // pips.
      for (const auto& [uid, row] : map_players) pips += pipTotal(row.hand_list);
      added = rules::Dominoes_Fives_round(pips);
      award(added);
      break;
    }
    case kThirdAlarm:
      exit_ = true;
      break;
    default:
      break;
  }
}

void Popup_Dominoes_Fives_roundEnd::onUser(int n) {
  if (n != 0 || roundWinner.empty()) return;
  Dominoes_Fives_newRound(game(), roundWinner);
}

void Popup_Dominoes_Fives_roundEnd::onDrawGui(engine::Canvas& c) {
  Popup_Dominoes_roundBase::onDrawGui(c);
  drawHeader(*this, c);
  // Arming the third alarm hides the tiles that have just flown. Once it runs out its value no
  // longer hides them, so exit_ has to keep them from reappearing while the popup closes.
  const bool hands = !exit_ && alarm[kThirdAlarm] <= 0;
  drawRows(c, hands, true, alarm[kSecondAlarm]);
}

void Popup_Dominoes_Fives_roundEnd::onDestroy() {
  Popup_Dominoes_roundBase::onDestroy();
}

// ---------------------------------------------------------------- blocked count

void Popup_Dominoes_blockedGame_points::onCreate() {
  Popup_Dominoes_roundBase::onCreate();
  if (const Dominoes_controller* ctl = Dominoes_ctrl(game())) rules = ctl->rules;
  showPoints = rules == rules::Variant::Fives;
  draw_dominoes = true;
  draw_results = false;
  alarm[kSetUpAlarm] = 1;
}

void Popup_Dominoes_blockedGame_points::onAlarm(int i) {
  Popup_Dominoes_roundBase::onAlarm(i);
  switch (i) {
    case kSetUpAlarm: {
      copySeats();
      if (const Dominoes_controller* ctl = Dominoes_ctrl(game())) rules = ctl->rules;
      showPoints = rules == rules::Variant::Fives;
      list_results.clear();
      // The test for row < 0 takes the first seat whatever its total, so the starting 0 in best is
      // never compared. Totals of 12, 7 and 7 choose row 1.
      int row = -1, best = 0;
      for (std::size_t a = 0; a < list_order.size(); ++a) {
        const int total = pipTotal(map_players[list_order[a]].hand_list);
        // Pushed in turn order, so an index into list_results is also the index of the seat and
        // can be compared with winnerRow.
        list_results.push_back(total);
        // The lowest total wins; on equal totals the earliest seat.
        if (row < 0 || total < best) row = int(a), best = total;
      }
      setWinner(*this, row);
      alarm[kFirstAlarm] = kFirstFrames;
      break;
    }
    case kFirstAlarm:
      alarm[kSecondAlarm] = kSecondFrames;
      break;
    case kSecondAlarm:
      // The totals take the place of the closed-up hands. Fives goes on to move them to the
      // winner; other variants add no points and go straight to the closing pause.
      draw_results = true;
      draw_dominoes = false;
      if (rules == rules::Variant::Fives)
        alarm[kFourthAlarm] = kFourthFrames;
      else
        alarm[kThirdAlarm] = kBlockedThirdFrames;
      break;
    case kFourthAlarm:
      alarm[kFifthAlarm] = kFifthFrames;
      // From here the fifth alarm's countdown moves the losers' totals toward the winner's row.
      fives_goingToAdd = true;
      break;
    case kFifthAlarm: {
      alarm[kThirdAlarm] = kThirdFrames;
      draw_results = false;
      // Here the winner may still hold tiles, so its total is left out by index: 12, 7 and 20 with
      // row 1 winning give 32, which the rules turn into points.
      int others = 0;
      for (std::size_t a = 0; a < list_results.size(); ++a)
        if (int(a) != winnerRow) others += list_results[a];
      added = rules::Dominoes_Fives_round(others);
      award(added);
      break;
    }
    case kThirdAlarm:
      exit_ = true;
      break;
    default:
      break;
  }
}

void Popup_Dominoes_blockedGame_points::onUser(int n) {
  if (n != 0 || roundWinner.empty()) return;
  if (rules == rules::Variant::Fives)
    Dominoes_Fives_newRound(game(), roundWinner);
  else
    Dominoes_openWinner(game(), roundWinner);
}

void Popup_Dominoes_blockedGame_points::onDrawGui(engine::Canvas& c) {
  Popup_Dominoes_roundBase::onDrawGui(c);
  drawHeader(*this, c);
  const bool hands = !exit_ && alarm[kThirdAlarm] <= 0 && draw_dominoes;
  drawRows(c, hands, false, alarm[kSecondAlarm]);
  if (exit_) return;
  for (std::size_t a = 0; a < list_results.size(); ++a) {
    const double by = y - 170 + sep * double(a);
    const bool winner = int(a) == winnerRow;
    // While the winner's hand is still on show, its total stands beside it, not on it.
    double bx = x + 20;
    // Three tiles move the total from x + 20 to x + 95; it drops back to x + 20 when the hands are
    // hidden.
    if (winner && hands && a < list_order.size())
      bx += 25 * double(map_players[list_order[a]].hand_list.size());
    double px = bx, py = by;
    // Losers' totals appear with draw_results, fly once fives_goingToAdd is set and vanish after
    // the award. In Fives the winner's total is shown from set-up until exit_, without moving.
    if (fives_goingToAdd && draw_results && !winner) {
      const double k = alarm[kFifthAlarm] > 0 ? share(alarm[kFifthAlarm], kFifthFrames) : 1;
      px = toward(bx, goToWinner_x, k);
      py = toward(by, goToWinner_y, k);
    } else if (!(draw_results || (winner && rules == rules::Variant::Fives))) {
      continue;
    }
    c.digits(kGameDigits, std::to_string(list_results[a]), px, py, engine::HAlign::Left,
             engine::VAlign::Top, 0.42);
  }
}

void Popup_Dominoes_blockedGame_points::onDestroy() {
  Popup_Dominoes_roundBase::onDestroy();
}

// ---------------------------------------------------------------- next round

void Dominoes_Fives_newRound(engine::Game& g, const std::string& opener) {
  Dominoes_controller* ctl = Dominoes_ctrl(g);
  if (!ctl) return;
  // Online the room service deals every round (a deal written by a client is
  // refused); every client applies it when it arrives from the room. It deals
  // none once the round's award has won the match: the winner is shown here.
  if (Dominoes_online(g)) {
    // Relies on award() having already raised the seat's points. The first seat in turn order at
    // or above the target is shown; if none has reached it, the popup's work ends here and the
    // deal comes from the room.
    for (const std::string& uid : ctl->list_order)
      if (const Dominoes_player* p = Dominoes_seat(g, uid); p && p->points >= rules::kFivesTarget) {
        Dominoes_openWinner(g, uid);
        return;
      }
    return;
  }
  // The next round is worked out from the current match without touching the table, so on an error
  // the table stays as it was and nothing is logged to the match log or saved.
  auto next = rules::Dominoes_Fives_newRound(ctl->current(), opener, rules::gameRng());
  if (!next) {
    logging::error("Dominoes_Fives_newRound", next.error());
    return;
  }
  const std::string json = rules::toJson(*next).dump();
  // A restart resumes into the new round rather than scoring the old one again.
  // The log first, then the resume file, as for every move.
  MatchLog_doc(g, *next);
  Dominoes_stage_save(json, ctl->rules);
  Dominoes_recv(g, *next, true);
}
