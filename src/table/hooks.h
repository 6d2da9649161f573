#pragma once
// Seams that later parts of the game fill: the points award at the end of a
// match, the interstitial advertisement and the analytics of ladder stages.
// Until then they log a line.
#include <functional>

#include "engine/game.h"
#include "rules/table.h"

// Opens the points popup for an award of `amount` online points.
extern std::function<void(engine::Game&, int amount)> Dominoes_pointsHook;
// Asks the advertising hook for an interstitial.
extern std::function<void(engine::Game&)> Dominoes_interstitialHook;
// A stage of the versus-computer ladder starts (analytics; nothing is sent).
void Analitycs_level_start(int level);
// The confirmation of the offer to be seen by online players while playing.
extern std::function<void(engine::Game&)> Dominoes_onlineOfferHook;
// Whether the offer may be made at all: only with a server that answers (the
// online part fills it in; without it nobody could find the player).
extern std::function<bool(engine::Game&)> Dominoes_onlineOfferAvailable;
// The amount of online points for a finished match: (5 (seats - 1) + won seats 10)
// (1 + 3 online) times 2, 1 or 4 under rules 0, 1, 2.
int Dominoes_matchPoints(int seats, bool won, bool online, rules::Variant rules);
