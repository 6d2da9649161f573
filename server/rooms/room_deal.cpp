/*
 * Deals a round by cutting one shuffled set into consecutive hands, with the tiles left over as
 * the boneyard. A further round first settles points and opener on a copy of the ended document,
 * then takes the same path. Document and draw order come from the same shuffle, so they belong
 * together and must be stored as a pair.
 */
#include "server/rooms/room_deal.h"

#include <array>

#include "rules/turns.h"

namespace server::rooms {

Deal dealRound(rules::GameDoc base, bool firstRound, rules::Rng& rng) {
  std::array<rules::Tile, rules::kTileCount> set;
  for (int i = 0; i < rules::kTileCount; ++i) set[std::size_t(i)] = rules::Tile{std::uint8_t(i)};
  rng.shuffle(set.begin(), set.end());
  rules::Table& t = base.table;
  const int per = rules::handSize(t.seats.size());
  std::size_t next = 0;
  for (auto& seat : t.seats) {
    std::vector<rules::Tile> hand(set.begin() + std::ptrdiff_t(next),
                                  set.begin() + std::ptrdiff_t(next) + per);
    seat.hand = rules::Hand(hand);
    next += std::size_t(per);
  }
  t.match = rules::MatchLines{};
  base.lastMove.reset();
  // Needs the new hands in place, as the rule works on the table; a later round keeps the turn
  // already set in `base`.
  if (firstRound) t.playerTurn = rules::Dominoes_firstPlayerTurn(t);
  Deal d;
  // In the block variant nothing is ever drawn; the list stays empty.
  if (t.boneyard) d.boneyard.assign(set.begin() + std::ptrdiff_t(next), set.end());
  d.document = std::move(base);
  return d;
}

std::optional<Deal> nextFivesRound(const rules::GameDoc& ended, rules::Rng& rng) {
  rules::Table t = rules::Dominoes_read(ended);
  if (t.rules != rules::Variant::Fives) return std::nullopt;
  rules::EndCheck e = rules::Dominoes_endCheck(t);
  if (e.kind != rules::EndCheckKind::RoundEnd && e.kind != rules::EndCheckKind::Blocked)
    return std::nullopt;
  // The award counts before the points are written: a winner who reaches the target with it gets
  // no further round.
  if (t.seats[std::size_t(e.seat)].points + e.award >= rules::kFivesTarget) return std::nullopt;
  rules::GameDoc next = ended;
  next.table.seats[std::size_t(e.seat)].points += e.award;
  next.table.playerTurn = e.seat;
  return dealRound(std::move(next), false, rng);
}

nlohmann::json boneyardJson(const std::vector<rules::Tile>& tiles) {
  nlohmann::json out = nlohmann::json::array();
  for (rules::Tile t : tiles) out.push_back(t.code());
  return out;
}

}  // namespace server::rooms
