#include "table/hooks.h"

#include <iostream>

std::function<void(engine::Game&, int)> Dominoes_pointsHook = [](engine::Game&, int amount) {
  std::cerr << "Leaderboard_popup_points: " << amount << " points to award\n";
};

std::function<void(engine::Game&)> Dominoes_interstitialHook = [](engine::Game&) {
  std::cerr << "AdMob: interstitial asked for (no ad network on this platform)\n";
};

std::function<void(engine::Game&)> Dominoes_onlineOfferHook = [](engine::Game&) {
  std::cerr
      << "Dominoes_Online_Matchmaking_waiting_popup: accepted (online play is not built in yet)\n";
};

std::function<bool(engine::Game&)> Dominoes_onlineOfferAvailable = [](engine::Game&) {
  return false;
};

void Analitycs_level_start(int level) {
  std::cerr << "Analitycs_level_start: stage " << level << " (nothing is sent)\n";
}

int Dominoes_matchPoints(int seats, bool won, bool online, rules::Variant rules) {
  const int factor = rules == rules::Variant::Draw ? 2 : rules == rules::Variant::Block ? 1 : 4;
  return (5 * (seats - 1) + (won ? 1 : 0) * seats * 10) * (1 + 3 * (online ? 1 : 0)) * factor;
}
