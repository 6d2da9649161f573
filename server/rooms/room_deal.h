#pragma once
// The service's own deals: hands and the order of the boneyard from one
// shuffle of the operating system's random source.
#include <string>
#include <vector>

#include "rules/game_doc.h"
#include "rules/rng.h"

namespace server::rooms {

struct Deal {
  rules::GameDoc document;            // hands dealt, map empty, no last move
  std::vector<rules::Tile> boneyard;  // the undealt tiles in the order they are drawn
};

// `base` keeps its "order", rules and other fields, points and playerTurn;
// its hands and map are replaced by a fresh shuffle. With `firstRound` the
// first-player rule picks the opener.
Deal dealRound(rules::GameDoc base, bool firstRound, rules::Rng& rng);

// The next round of a Fives match whose round has ended in `ended`: points
// carried with the round's award, the round's winner to open. nullopt when
// `ended` is no finished Fives round.
std::optional<Deal> nextFivesRound(const rules::GameDoc& ended, rules::Rng& rng);

// Tile codes of a boneyard list.
nlohmann::json boneyardJson(const std::vector<rules::Tile>& tiles);

}  // namespace server::rooms
