// The turns each seat takes in a match (plays and passes, draws not apart),
// over many self-played matches of every table: the fewest any seat took,
// the share of matches where some seat took fewer than 2..8, and the moves of
// a whole match. The score service's least count of a seat's own moves is
// read from these figures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rules/autoplay.h"
#include "rules/rng.h"

int main(int argc, char** argv) {
  const int matches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  rules::Rng rng(20260104);
  std::printf("%-6s %5s %8s %10s", "rules", "seats", "fewest", "moves");
  for (int k = 2; k <= 8; ++k) std::printf("   <%d", k);
  std::printf("\n");
  for (auto variant : {rules::Variant::Draw, rules::Variant::Block, rules::Variant::Fives}) {
    for (int seats = 2; seats <= 4; ++seats) {
      int fewest = 1 << 30, fewestMoves = 1 << 30;
      std::vector<long long> under(9, 0);
      for (int m = 0; m < matches; ++m) {
        std::vector<int> turns(std::size_t(seats), 0);
        auto r = rules::playMatch(
            variant, seats, rng,
            [&](const rules::Table& before, const rules::Table&, const rules::CpuTurn&) {
              ++turns[std::size_t(before.playerTurn)];
            });
        const int least = *std::min_element(turns.begin(), turns.end());
        fewest = std::min(fewest, least);
        fewestMoves = std::min(fewestMoves, r.moves);
        for (int k = 2; k <= 8; ++k)
          if (least < k) ++under[std::size_t(k)];
      }
      std::printf("%-6s %5d %8d %10d",
                  variant == rules::Variant::Draw    ? "draw"
                  : variant == rules::Variant::Block ? "block"
                                                     : "Fives",
                  seats, fewest, fewestMoves);
      for (int k = 2; k <= 8; ++k)
        std::printf(" %4.1f%%", 100.0 * double(under[std::size_t(k)]) / matches);
      std::printf("\n");
    }
  }
  return 0;
}
