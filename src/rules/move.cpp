/*
 * Plays moves, draws and new rounds in two forms: in place on a Table, for callers that already
 * know the move is legal, and on a GameDoc, where the input is checked and a new document or an
 * Error comes back. Both forms of Dominoes_Move meet in apply, which scores, lays the tile,
 * updates the hand and advances the turn; only the document form runs Dominoes_checkMove first.
 * Table rounds are dealt by dealInto, while a document round starts from Dominoes_init.
 */
#include "rules/move.h"

#include <algorithm>
#include <cassert>

#include "rules/invariants.h"
#include "rules/options.h"
#include "rules/turns.h"

namespace rules {

namespace {

// The move's line: the first tile of a round always goes on "L".
LineKey lineOf(const Table& t, const Move& m) {
  // Dominoes_checkMove accepts a first tile without looking at m.line, so it may name another line
  // here; scoring would give 0 for a first tile on one.
  return t.match.empty() ? LineKey::L : m.line;
}

// Points, hand, score and turn; the map is added to and optionally re-rooted.
int apply(Table& t, const Move& m, bool reroot) {
  Seat& seat = t.turnSeat();
  int points = 0;
  if (m.tile) {
    LineKey k = lineOf(t, m);
    // Scored before the tile is laid and erased: the points come from the open ends as they stand,
    // and would be 0 once the hand no longer holds the tile.
    if (t.rules == Variant::Fives)
      points = Dominoes_Fives_getPointsOfMove(t, *m.tile, k, seat.hand);
    Dominoes_addInPlace(t.match, *m.tile, k);
    if (reroot) Dominoes_rerootInPlace(t.match);
    seat.hand.erase(*m.tile);
    seat.points += points;
  }
  // A pass gets here too, with 0 points and the map and hand unchanged.
  t.playerTurn = Dominoes_getNextPlayerTurn(t);
  return points;
}

}  // namespace

std::string Dominoes_checkMove(const Table& t, const Move& m) {
  if (t.seats.empty() || t.playerTurn < 0 || t.playerTurn >= int(t.seats.size()))
    return "no seat is to move";
  const Seat& seat = t.turnSeat();
  if (m.isPass()) {
    if (validMask(t, seat.hand.mask()) != 0)
      return "seat \"" + seat.uid + "\" holds a playable tile and may not pass";
    if (boneyardMask(t) != 0) return "seat \"" + seat.uid + "\" must draw from the boneyard first";
    return "";
  }
  Tile tile = *m.tile;
  if (!seat.hand.contains(tile))
    return "tile " + tile.code() + " is not in the hand of \"" + seat.uid + "\"";
  if (t.match.empty()) {
    auto allowed = Dominoes_getValid_hand_first(t, seat.hand);
    if (std::find(allowed.begin(), allowed.end(), tile) == allowed.end())
      return "the opening rule does not allow " + tile.code() + " as the first tile";
    return "";
  }
  std::string key(lineKeyName(m.line));
  if ((m.line == LineKey::U || m.line == LineKey::D) && !t.spinner4)
    return "line \"" + key + "\" is not played in this variant";
  const Line& l = t.match.line(m.line);
  if (!l.present()) return "there is no line \"" + key + "\" on the table";
  if (!tile.contains(l.end()))
    return "tile " + tile.code() + " does not fit line \"" + key + "\" (open end " +
           char('0' + l.end()) + ")";
  return "";
}

int Dominoes_Move(Table& t, const Move& m) {
  DOMINOES_ASSERT_SOUND(Table_fault(t));
  const int points = apply(t, m, true);
  DOMINOES_ASSERT_SOUND(Table_fault(t));
  return points;
}

Result<GameDoc> Dominoes_Move(const GameDoc& doc, const Move& m, int draw) {
  if (draw < 0) return Error{"\"draw\" must be a whole number"};
  Table t = Dominoes_read(doc);
  if (auto why = Dominoes_checkMove(t, m); !why.empty()) return Error{why};
  // Copied now because apply changes playerTurn, after which turnSeat() may be another seat.
  std::string uid = t.turnSeat().uid;
  std::optional<Tile> tile = m.tile;
  int points = apply(t, m, false);
  return Dominoe_inject_lastMove(Dominoe_getGame(doc, t), uid, tile, points, draw);
}

Result<GameDoc> Dominoes_draw(const GameDoc& doc, Tile tile) {
  Table t = Dominoes_read(doc);
  if (!(boneyardMask(t) & maskOf(tile)))
    return Error{"tile " + tile.code() + " is not in the boneyard"};
  GameDoc out = doc;
  // playerTurn stays as it is, so the same seat can draw again or move.
  out.table.turnSeat().hand.push_back(tile);
  return out;
}

void dealInto(Table& t, Rng& rng) {
  std::array<Tile, kTileCount> set;
  for (int i = 0; i < kTileCount; ++i) set[std::size_t(i)] = Tile{std::uint8_t(i)};
  rng.shuffle(set.begin(), set.end());
  // Tiles left over after the deal are not stored, and points and playerTurn are not touched,
  // which is how a Fives round on a table keeps its scores.
  const int per = handSize(t.seats.size());
  std::size_t next = 0;
  for (auto& seat : t.seats) {
    seat.hand.clear();
    for (int i = 0; i < per && next < set.size(); ++i) seat.hand.push_back(set[next++]);
  }
  t.match = MatchLines{};
}

void Dominoes_Fives_newRound(Table& t, int opener, Rng& rng) {
  dealInto(t, rng);
  t.playerTurn = opener;
}

Result<GameDoc> Dominoes_Fives_newRound(const GameDoc& doc, std::string_view opener, Rng& rng) {
  int seat = doc.table.seatOf(opener);
  if (seat < 0) return Error{"opener \"" + std::string(opener) + "\" is not a seat of \"order\""};
  std::vector<std::string> order;
  for (const auto& s : doc.table.seats) order.push_back(s.uid);
  auto fresh = Dominoes_init(doc.table.rules, std::move(order), rng);
  if (!fresh) return fresh;
  GameDoc out = std::move(fresh).value();
  // Replaces the turn set by Dominoes_init. The points below are copied by index, which works
  // because the seat order was passed on unchanged.
  out.table.playerTurn = seat;
  for (std::size_t i = 0; i < out.table.seats.size(); ++i)
    out.table.seats[i].points = doc.table.seats[i].points;
  if (doc.extra.contains("matchInitData")) out.extra["matchInitData"] = doc.extra["matchInitData"];
  return out;
}

}  // namespace rules
