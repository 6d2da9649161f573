// Whole matches, seeded from fixed numbers, played by computer seats, checked move by move against
// a slow reference that reads the map as text.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/turns.h"
#include "variant_seats.h"

using namespace rules;
using nlohmann::json;

namespace {

// The reference works on the JSON texts only.
struct RefMap {
  std::map<std::string, std::string> m;  // "0", "L", ..., "S"
  explicit RefMap(const MatchLines& lines) {
    json j = toJson(lines);
    for (auto& [k, v] : j.items()) m[k] = v.get<std::string>();
  }
  bool empty() const { return m.empty(); }
  bool has(const std::string& k) const { return m.count(k) > 0; }
  const std::string& at(const std::string& k) const { return m.at(k); }
};

std::string codeOf(char a, char b) {
  return a <= b ? std::string{a, b} : std::string{b, a};
}

// Every tile on the table, read pair by pair from the line texts.
std::multiset<std::string> refLaid(const RefMap& r) {
  std::multiset<std::string> out;
  if (r.empty()) return out;
  if (r.has("S"))
    out.insert(r.at("S"));
  else
    out.insert(codeOf(r.at("L")[0], r.at("R")[0]));
  for (const char* k : {"L", "R", "U", "D"}) {
    if (!r.has(k)) continue;
    const std::string& line = r.at(k);
    for (std::size_t i = 1; i < line.size(); ++i) out.insert(codeOf(line[i - 1], line[i]));
  }
  return out;
}

// Legal (tile, line) pairs: a tile whose code holds the line's last digit.
std::set<std::pair<std::string, std::string>> refMoves(const RefMap& r, bool spinner4,
                                                       const std::vector<std::string>& hand) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& tile : hand) {
    if (r.empty()) {
      out.insert({tile, "L"});
      continue;
    }
    for (std::string k : {"L", "R", "U", "D"}) {
      if ((k == "U" || k == "D") && !spinner4) continue;
      if (!r.has(k)) continue;
      char end = r.at(k).back();
      if (tile.find(end) != std::string::npos) out.insert({tile, k});
    }
  }
  return out;
}

// Open-end total of a re-rooted map: ends of started lines (a double at the end
// twice), plus the spinner's two halves while fewer than two lines leave it.
int refTotal(const RefMap& r) {
  if (r.empty()) return 0;
  int total = 0, started = 0;
  for (const char* k : {"L", "R", "U", "D"}) {
    if (!r.has(k)) continue;
    const std::string& line = r.at(k);
    int end = line.back() - '0';
    if (line.size() > 1) {
      ++started;
      total += line[line.size() - 2] == line.back() ? 2 * end : end;
    } else if (!r.has("S")) {
      total += end;  // an open side of the origin
    }
  }
  if (r.has("S") && started < 2) total += 2 * (r.at("S")[0] - '0');
  return total;
}

std::vector<std::string> handCodes(const Hand& h) {
  std::vector<std::string> out;
  for (Tile t : h) out.push_back(t.code());
  return out;
}

using rulestest::kVariants;

}  // namespace

TEST(SelfPlayProperties, EveryMoveAgainstTheReference) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(testing::Message() << "rules " << toInt(v.rules) << ", seats " << v.seats);
    for (std::uint64_t match = 0; match < 80; ++match) {
      Rng rng(2024, match);
      int failures = 0;
      int dealt = v.seats == 4 ? 24 : 7 * v.seats;
      auto check = [&](const Table& before, const Table& after, const CpuTurn& turn) {
        if (failures > 3) return;  // one broken match is enough to read
        const Seat& mover = before.turnSeat();
        RefMap ref(before.match);

        // The fast generator lists exactly the legal moves, and getValid the tiles among them.
        MoveList fast;
        generateRankedOptions(before, mover.hand, fast);
        std::set<std::pair<std::string, std::string>> fastSet;
        for (const Option& o : fast) {
          bool fresh = fastSet.insert({o.dominoe.code(), std::string(lineKeyName(o.line))}).second;
          EXPECT_TRUE(fresh) << "option listed twice: " << o.dominoe.code();
        }
        auto refSet = refMoves(ref, before.spinner4, handCodes(mover.hand));
        EXPECT_EQ(fastSet, refSet) << toJson(before.match).dump();
        std::set<std::string> refTiles, validTiles;
        for (auto& [t, k] : refSet) refTiles.insert(t);
        for (Tile t : Dominoes_getValid(before, mover.hand)) validTiles.insert(t.code());
        EXPECT_EQ(validTiles, refTiles);

        // Fives points of every option are what the table counts after it.
        if (before.rules == Variant::Fives) {
          for (const Option& o : fast) {
            Table tried = before;
            Dominoes_Move(tried, Move{o.dominoe, o.line});
            int total = refTotal(RefMap(tried.match));
            EXPECT_EQ(o.points, total % 5 == 0 ? total : 0)
                << o.dominoe.code() << " on " << lineKeyName(o.line) << " of "
                << toJson(before.match).dump();
            EXPECT_EQ(Dominoes_Fives_getPointsOfMove(before, o.dominoe, o.line, mover.hand),
                      o.points);
          }
          EXPECT_EQ(Dominoes_Fives_getLinePoints(before).sum(), refTotal(ref));
          EXPECT_EQ(turn.points % 5, 0);
          for (const auto& s : after.seats) EXPECT_EQ(s.points % 5, 0);
        }

        // The move is legal, and it is the queue's top entry.
        EXPECT_EQ(Dominoes_checkMove(before, turn.move), "");
        auto queue = before.rules == Variant::Fives
                         ? Dominoes_Fives_getPriorityList(before, mover.hand)
                         : Dominoes_getPriorityList(before, mover.hand);
        if (queue.empty()) {
          EXPECT_TRUE(turn.move.isPass());
        } else {
          EXPECT_EQ(turn.move.tile, queue.top().dominoe);
          EXPECT_EQ(turn.move.line, queue.top().line);
        }
        // On an empty table the computer opens with a tile the opening rule allows.
        if (before.empty() && turn.move.tile) {
          auto allowed = Dominoes_getValid_hand_first(before, mover.hand);
          EXPECT_NE(std::find(allowed.begin(), allowed.end(), *turn.move.tile), allowed.end());
        }

        // The 28 tiles split exactly between hands, table and boneyard.
        std::multiset<std::string> all = refLaid(RefMap(after.match));
        EXPECT_EQ(int(all.size()), after.match.tileCount());
        std::size_t inHands = 0;
        for (const auto& s : after.seats) {
          inHands += std::size_t(s.hand.size());
          for (Tile t : s.hand) all.insert(t.code());
        }
        for (Tile t : Dominoes_getBoneyard(after, rng)) all.insert(t.code());
        std::set<std::string> distinct(all.begin(), all.end());
        EXPECT_EQ(distinct.size(), all.size()) << "a tile in two places";
        if (after.boneyard)
          EXPECT_EQ(all.size(), 28u);
        else
          EXPECT_EQ(inHands + std::size_t(after.match.tileCount()), std::size_t(dealt));

        // The stored form reads back, so every laid neighbour pair matches.
        EXPECT_TRUE(parseMatch(toJson(after.match)).ok()) << toJson(after.match).dump();
        EXPECT_FALSE(after.match.needsReroot());

        // Draws stop at the first playable tile, or when the boneyard is empty.
        if (turn.draw > 0) {
          bool playable = validMask(before, mover.hand.mask()) != 0;
          EXPECT_TRUE(playable || boneyardMask(before) == 0);
        }
        if (::testing::Test::HasFailure()) ++failures;
      };
      MatchResult r = playMatch(v.rules, v.seats, rng, check);
      ASSERT_GE(r.winner, 0);
      ASSERT_LT(r.winner, v.seats);
      if (v.rules == Variant::Fives) {
        EXPECT_GE(r.finalPoints[std::size_t(r.winner)], kFivesTarget);
        for (int p : r.finalPoints) EXPECT_EQ(p % 5, 0);
      } else {
        EXPECT_EQ(r.rounds, 1);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(SelfPlayProperties, RandomPlayoutsAgainstTheReference) {
  // Uniformly random legal moves reach tables the greedy computer avoids.
  for (const auto& v : kVariants) {
    for (std::uint64_t game = 0; game < 60; ++game) {
      Rng rng(99, game);
      Table t;
      t.setRules(v.rules);
      for (int i = 0; i < v.seats; ++i)
        t.seats.push_back(Seat{std::string(1, char('A' + i)), {}, 0});
      dealInto(t, rng);
      t.playerTurn = Dominoes_firstPlayerTurn(t);
      for (int step = 0; step < 200 && Dominoes_endCheck(t).kind == EndCheckKind::Turn; ++step) {
        Hand& hand = t.turnSeat().hand;
        while (t.boneyard && validMask(t, hand.mask()) == 0 && boneyardMask(t) != 0) {
          auto pile = Dominoes_getBoneyard(t, rng);
          hand.push_back(pile.front());
        }
        MoveList list;
        generateRankedOptions(t, hand, list);
        std::set<std::pair<std::string, std::string>> fast;
        for (const Option& o : list)
          fast.insert({o.dominoe.code(), std::string(lineKeyName(o.line))});
        ASSERT_EQ(fast, refMoves(RefMap(t.match), t.spinner4, handCodes(hand)))
            << toJson(t.match).dump();
        Move m;
        if (!list.empty()) {
          const Option& o = list[int(rng.below(std::uint32_t(list.size())))];
          if (t.empty()) {
            auto allowed = Dominoes_getValid_hand_first(t, hand);
            m = Move{allowed[rng.below(std::uint32_t(allowed.size()))], LineKey::L};
          } else {
            m = Move{o.dominoe, o.line};
          }
        }
        ASSERT_EQ(Dominoes_checkMove(t, m), "");
        if (t.rules == Variant::Fives && m.tile) {
          Table after = t;
          int points = Dominoes_Move(after, m);
          int total = refTotal(RefMap(after.match));
          ASSERT_EQ(points, total % 5 == 0 ? total : 0) << toJson(t.match).dump();
        }
        Dominoes_Move(t, m);
        ASSERT_TRUE(parseMatch(toJson(t.match)).ok());
      }
    }
  }
}

TEST(SelfPlayProperties, MatchesReplayFromTheSameNumbers) {
  for (const auto& v : kVariants) {
    Rng a(5, 1), b(5, 1), c(5, 2);
    MatchResult ra = playMatch(v.rules, v.seats, a), rb = playMatch(v.rules, v.seats, b),
                rc = playMatch(v.rules, v.seats, c);
    EXPECT_EQ(ra.checksum, rb.checksum);
    EXPECT_EQ(ra.moves, rb.moves);
    EXPECT_EQ(ra.winner, rb.winner);
    EXPECT_NE(ra.checksum, rc.checksum) << "another stream plays another match";
  }
}

TEST(SelfPlayProperties, FivesRoundEndsAwardRoundedTotals) {
  // Every round end seen in these matches awards the rounded pips of the right seats.
  int roundEnds = 0, blocked = 0;
  for (std::uint64_t match = 0; match < 200 && (roundEnds < 20 || blocked < 5); ++match) {
    Rng rng(77, match);
    playMatch(Variant::Fives, 2 + int(match % 3), rng,
              [&](const Table&, const Table& after, const CpuTurn&) {
                EndCheck e = Dominoes_endCheck(after);
                if (e.kind == EndCheckKind::RoundEnd) {
                  ++roundEnds;
                  int pips = 0;
                  for (const auto& s : after.seats) pips += s.hand.total();
                  EXPECT_TRUE(after.seats[std::size_t(e.seat)].hand.empty());
                  EXPECT_EQ(e.award, Dominoes_Fives_round(pips));
                  EXPECT_EQ(e.award % 5, 0);
                } else if (e.kind == EndCheckKind::Blocked) {
                  ++blocked;
                  int others = 0, low = 1000;
                  for (std::size_t i = 0; i < after.seats.size(); ++i) {
                    int total = after.seats[i].hand.total();
                    if (int(i) != e.seat) others += total;
                    if (total < low) low = total;
                  }
                  EXPECT_EQ(after.seats[std::size_t(e.seat)].hand.total(), low);
                  for (int i = 0; i < e.seat; ++i)
                    EXPECT_GT(after.seats[std::size_t(i)].hand.total(), low);
                  EXPECT_EQ(e.award, Dominoes_Fives_round(others));
                }
              });
  }
  EXPECT_GT(roundEnds, 0);
  EXPECT_GT(blocked, 0);
}

TEST(Deals, EveryTileLandsInEverySeatEquallyOften) {
  // Chi-square over many deals: per tile, where it lands (each seat or the
  // boneyard) against the expected shares. The bound is the 99.99% quantile.
  for (int seats = 2; seats <= 4; ++seats) {
    const int deals = 20000;
    int per = seats == 4 ? 6 : 7;
    int places = seats + 1;
    std::vector<std::vector<int>> count(28, std::vector<int>(std::size_t(places), 0));
    Rng rng(31337, std::uint64_t(seats));
    std::vector<std::string> order;
    for (int i = 0; i < seats; ++i) order.push_back(std::string("s").append(std::to_string(i)));
    for (int d = 0; d < deals; ++d) {
      auto doc = Dominoes_init(Variant::Draw, order, rng);
      ASSERT_TRUE(doc.ok());
      TileMask held = 0;
      for (int s = 0; s < seats; ++s) {
        for (Tile t : doc->table.seats[std::size_t(s)].hand) ++count[t.index][std::size_t(s)];
        held |= doc->table.seats[std::size_t(s)].hand.mask();
      }
      for (int t = 0; t < 28; ++t)
        if (!(held & (1u << t))) ++count[std::size_t(t)][std::size_t(seats)];
    }
    double chi = 0;
    for (int t = 0; t < 28; ++t)
      for (int p = 0; p < places; ++p) {
        double share = p < seats ? per / 28.0 : (28 - per * seats) / 28.0;
        double expected = deals * share;
        double diff = count[std::size_t(t)][std::size_t(p)] - expected;
        chi += diff * diff / expected;
      }
    int df = 28 * (places - 1);
    // Wilson-Hilferty approximation of the chi-square quantile.
    double z = 3.719, a = 2.0 / (9.0 * df);
    double bound = df * std::pow(1 - a + z * std::sqrt(a), 3);
    EXPECT_LT(chi, bound) << seats << " seats";
    // And not suspiciously perfect either (0.01% quantile).
    double floor = df * std::pow(1 - a - z * std::sqrt(a), 3);
    EXPECT_GT(chi, floor) << seats << " seats";
  }
}
