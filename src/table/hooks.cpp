/*
 * Gives the replaceable hooks defaults that log or answer no, so callers can run before anything
 * else is assigned, and computes match points.
 */
#include "table/hooks.h"

#include "log/log.h"

std::function<void(engine::Game&, int)> Dominoes_pointsHook = [](engine::Game&, int amount) {
  logging::info("Leaderboard_popup_points", std::to_string(amount) + " points to award");
};

std::function<void(engine::Game&)> Dominoes_interstitialHook = [](engine::Game&) {
  logging::info("AdMob", "interstitial asked for (no ad network on this platform)");
};

std::function<void(engine::Game&)> Dominoes_onlineOfferHook = [](engine::Game&) {
  logging::info("Dominoes_Online_Matchmaking_waiting_popup",
                "accepted (online play is not built in yet)");
};

std::function<bool(engine::Game&)> Dominoes_onlineOfferAvailable = [](engine::Game&) {
  return false;
};

void Analitycs_level_start(int level) {
  logging::info("Analitycs_level_start",
                std::string("stage ") + std::to_string(level) + " (nothing is sent)");
}

int Dominoes_matchPoints(int seats, bool won, bool online, rules::Variant rules) {
  // Four seats, won offline under Draw, give (15 + 40) * 1 * 2 = 110, and online 440. Losing that
  // offline match still gives 15 * 2 = 30.
  const int factor = rules == rules::Variant::Draw ? 2 : rules == rules::Variant::Block ? 1 : 4;
  return (5 * (seats - 1) + (won ? 1 : 0) * seats * 10) * (1 + 3 * (online ? 1 : 0)) * factor;
}
