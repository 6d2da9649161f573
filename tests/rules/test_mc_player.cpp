// The rollout player and what a seat knows: legal moves over whole matches,
// no peeking at hidden hands, the same choice on any thread count, and
// sampled deals that keep to what is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/knowledge.h"
#include "rules/mc_player.h"
#include "rules/seat_player.h"
#include "rules/successor.h"
#include "rules/turns.h"
#include "table_fixture.h"
#include "variant_seats.h"

using namespace rules;
using nlohmann::json;

namespace {

using rulestest::kVariants;

// Sets the sample count alone; the other parameters keep their defaults until a test changes them
// on its copy.
McParams fewSamples(int samples = 12) {
  McParams p;
  p.samples = samples;
  return p;
}

// Players for a match: the rollout player on the seats in mcSeats, greedy elsewhere.
struct Lineup {
  // Owns the players, while seats lists the same objects by seat number for playMatchWith. The
  // players live on the heap, so the raw pointers stay good while this vector grows, but the
  // Lineup must outlive the match.
  std::vector<std::unique_ptr<SeatPlayer>> owned;
  std::vector<SeatPlayer*> seats;
  Lineup(int n, const std::vector<int>& mcSeats, int samples = 12) {
    for (int i = 0; i < n; ++i) {
      bool mc = std::find(mcSeats.begin(), mcSeats.end(), i) != mcSeats.end();
      if (mc)
        owned.push_back(std::make_unique<McSeatPlayer>(fewSamples(samples)));
      else
        owned.push_back(std::make_unique<GreedyPlayer>());
      seats.push_back(owned.back().get());
    }
  }
};

// Fills in the table and leaves the rest of the document at its defaults; a last move is added
// separately by Dominoe_inject_lastMove.
GameDoc docOf(const Table& t) {
  GameDoc d;
  d.table = t;
  return d;
}

// Tracks the knowledge of every seat from the moves alone, and checks that
// the true hands always fit it.
struct Witness {
  // One entry for each seat, indexed by the seat that does the knowing.
  std::vector<SeatKnowledge> k;
  // Starts afresh from a new deal, so nothing learnt in an earlier round carries over. The tests
  // pass true for byRule on the first deal of a match, where the opener is picked by the
  // first-player rule.
  void deal(const Table& t, bool byRule) {
    k.clear();
    for (int s = 0; s < int(t.seats.size()); ++s) k.push_back(SeatKnowledge_of(t, s, byRule));
  }
  // Takes the table as it stands after the move, and feeds the same move to each seat's knowledge.
  void move(const SeenMove& m, const Table& after) {
    for (auto& x : k) SeatKnowledge_observe(x, m, after);
  }
  // Every other seat's real hand has the known size and no tile it cannot hold.
  void check(const Table& t) const {
    // The inner loop includes the knowing seat itself, so its own bound must not touch its hand
    // either. A failed ASSERT returns from this function, not from the test that called it.
    for (const auto& x : k)
      for (int s = 0; s < x.seats; ++s) {
        const Hand& h = t.seats[std::size_t(s)].hand;
        ASSERT_EQ(x.handSize[std::size_t(s)], h.size());
        ASSERT_EQ(h.mask() & x.cannotHold[std::size_t(s)], 0u)
            << "seat " << s << " holds a tile seat " << x.seat << " ruled out";
      }
  }
};

}  // namespace

// Plays whole matches and, through the observer, turns each move into a document that the
// successor check must accept. Beside it, the Witness follows the same moves and compares what the
// seats could infer with the real hands.
TEST(McPlayer, EveryMoveIsALegalSuccessorAndKnowledgeFitsTheTrueHands) {
  for (const auto& v : kVariants) {
    int matches = v.rules == Variant::Fives ? 2 : 6;
    for (int m = 0; m < matches; ++m) {
      SCOPED_TRACE("rules " + std::to_string(toInt(v.rules)) + ", seats " +
                   std::to_string(v.seats) + ", match " + std::to_string(m));
      // The rollout player on one seat, turn about, and on every seat in the last match.
      std::vector<int> mcSeats{m % v.seats};
      // Adds the remaining seats in turn. With four seats and m at 5, the list starts with seat 1
      // and gains 2, 3 and 0, so no seat is listed twice.
      if (m == matches - 1)
        for (int s = 1; s < v.seats; ++s) mcSeats.push_back((m + s) % v.seats);
      Lineup lineup(v.seats, mcSeats, 8);
      Witness witness;
      bool firstDeal = true;
      int checked = 0;
      auto observe = [&](const Table& before, const Table& after, const CpuTurn& turn) {
        // An empty table with nothing laid marks a new deal. The witness has to be rebuilt here,
        // before the move is fed to it, or it would apply the move to knowledge of the previous
        // round.
        if (before.empty() && !before.match.laid) {
          witness.deal(before, firstDeal);
          firstDeal = false;
        }
        const std::string& uid = before.turnSeat().uid;
        GameDoc next =
            Dominoe_inject_lastMove(docOf(after), uid, turn.move.tile, turn.points, turn.draw);
        // An empty string means the step is legal. A failed ASSERT leaves just the lambda, so the
        // match plays on and checked falls behind r.moves.
        ASSERT_EQ(Dominoes_checkSuccessor(docOf(before), next), "") << uid;
        witness.move(SeenMove{before.playerTurn, turn.move.tile, turn.draw}, after);
        witness.check(after);
        ++checked;
      };
      // The generator arguments come from the variant and the match number alone, so a failure
      // named by the trace can be replayed.
      Rng rng(700 + std::uint64_t(toInt(v.rules) * 10 + v.seats), std::uint64_t(m));
      MatchResult r = playMatchWith(v.rules, lineup.seats, rng, 99 + std::uint64_t(m), observe);
      // Equal counts show that the observer saw each move once and got through its successor check
      // each time.
      EXPECT_EQ(checked, r.moves);
      EXPECT_GE(r.winner, 0);
    }
  }
}

TEST(McPlayer, GreedyOnEverySeatPlaysTheClassicMatch) {
  for (const auto& v : kVariants)
    for (std::uint64_t m = 0; m < 5; ++m) {
      Lineup lineup(v.seats, {});
      // Two generators with equal arguments give both matches the same deals, so a differing
      // checksum points to the play.
      Rng a(42, m), b(42, m);
      MatchResult classic = playMatch(v.rules, v.seats, a);
      // The seed 7 has no counterpart in playMatch, so equal checksums also show that it has no
      // effect on greedy players.
      MatchResult mixed = playMatchWith(v.rules, lineup.seats, b, 7);
      EXPECT_EQ(classic.checksum, mixed.checksum)
          << toInt(v.rules) << "/" << v.seats << " match " << m;
      EXPECT_EQ(classic.winner, mixed.winner);
    }
}

namespace {

// Positions where a rollout player on seat 0 must choose among several moves,
// collected from seeded matches: the full table and that seat's knowledge.
struct Decision {
  // Holds the hidden hands too, which lets a test deal them anew and compare the choices.
  Table table;
  std::unique_ptr<McSeatPlayer> player;  // a copy of the player as it stood
  // The seed handed to choose at this point; replaying the decision with it repeats the same
  // random playouts.
  std::uint64_t seed;
};

class Recorder : public McSeatPlayer {
 public:
  Recorder(std::vector<Decision>* out) : McSeatPlayer(fewSamples()), out_(out) {}
  // Copies the player before the base class chooses, because choosing may change its state. The
  // copy is a plain McSeatPlayer without the recording part, so replaying a stored decision adds
  // nothing to the list. Positions with one move or none are left out, since there is nothing to
  // decide.
  Move choose(const Table& t, std::uint64_t seed) override {
    auto copy = std::make_unique<McSeatPlayer>(*this);
    if (McPlayer_moves(knowledgeAfterDraws(t)).size() > 1 && out_->size() < 60)
      out_->push_back(Decision{t, std::move(copy), seed});
    return McSeatPlayer::choose(t, seed);
  }
  // Takes the own hand from the table given to choose, so tiles drawn this turn count when the
  // moves are listed. The rest stays as the player knew it.
  SeatKnowledge knowledgeAfterDraws(const Table& t) const {
    SeatKnowledge k = knowledge();
    k.hand = t.seats[std::size_t(k.seat)].hand;
    return k;
  }

 private:
  // Not owned: the vector must outlive the recorder.
  std::vector<Decision>* out_;
};

// Collects up to six decisions for each variant, with the recorder on seat 0 and greedy players
// elsewhere, from at most three matches.
std::vector<Decision> decisions() {
  std::vector<Decision> out;
  for (const auto& v : kVariants) {
    std::vector<Decision> part;
    auto rec = std::make_unique<Recorder>(&part);
    std::vector<std::unique_ptr<SeatPlayer>> others;
    std::vector<SeatPlayer*> seats{rec.get()};
    for (int s = 1; s < v.seats; ++s) {
      others.push_back(std::make_unique<GreedyPlayer>());
      seats.push_back(others.back().get());
    }
    // The size is tested between matches, so one long match may record far more than six
    // decisions; the loop below takes the first six.
    for (std::uint64_t m = 0; m < 3 && part.size() < 6; ++m) {
      Rng rng(5150, m);
      playMatchWith(v.rules, seats, rng, m);
    }
    for (std::size_t i = 0; i < part.size() && i < 6; ++i) out.push_back(std::move(part[i]));
  }
  return out;
}

}  // namespace

TEST(McPlayer, HiddenHandsDoNotChangeTheChoice) {
  auto all = decisions();
  // At six decisions for a variant at most, 30 needs at least five variants to contribute.
  ASSERT_GE(all.size(), 30u);
  int changed = 0;
  for (auto& d : all) {
    // The other seats' tiles and the boneyard dealt anew, every size kept.
    Table other = d.table;
    const int me = d.player->knowledge().seat;
    // Gathers the tiles that are neither laid nor in the own hand. Each pass takes the lowest set
    // bit as a tile index, and m &= m - 1 clears that bit, so each tile enters once.
    std::vector<Tile> pool;
    for (TileMask m = kFullSet & ~other.match.laid & ~other.seats[std::size_t(me)].hand.mask(); m;
         m &= m - 1)
      pool.push_back(Tile{std::uint8_t(std::countr_zero(m))});
    // Seeded from the decision, so the new deal is the same on every run.
    Rng shuffle(d.seed);
    shuffle.shuffle(pool.begin(), pool.end());
    std::size_t next = 0;
    for (int s = 0; s < int(other.seats.size()); ++s) {
      if (s == me) continue;
      Hand h;
      // Hands are filled from the front of the shuffled pool to their old sizes. The tiles left at
      // the end are the boneyard, which is not written to the table here.
      for (int i = 0; i < d.table.seats[std::size_t(s)].hand.size(); ++i) h.push_back(pool[next++]);
      other.seats[std::size_t(s)].hand = h;
    }
    if (other == d.table) continue;  // nothing hidden left to change
    ++changed;
    // Each call gets its own copy, so a change of state in the first cannot reach the second. With
    // knowledge and seed equal, the hidden tiles are the one difference.
    McSeatPlayer a = *d.player, b = *d.player;
    EXPECT_EQ(a.choose(d.table, d.seed), b.choose(other, d.seed));
  }
  // Guards against a test that passes because most positions were skipped.
  EXPECT_GE(changed, 25);
}

TEST(McPlayer, ThreadCountDoesNotChangeTheTotals) {
  auto all = decisions();
  McPlayer player;
  int seedsDiffer = 0;
  // Looks at every third decision, as each one is evaluated several times with 40 samples.
  for (std::size_t i = 0; i < all.size(); i += 3) {
    auto& d = all[i];
    SeatKnowledge k = d.player->knowledge();
    // The stored knowledge may predate this turn's draws, so the hand is brought up to date as in
    // Recorder.
    k.hand = d.table.seats[std::size_t(k.seat)].hand;
    McParams p = fewSamples(40);
    p.seed = d.seed;
    auto one = player.evaluate(k, p);
    ASSERT_GE(one.size(), 2u);
    // After this loop p still asks for 4 threads, which is why the later evaluations set the count
    // back to 1.
    for (int threads : {2, 4}) {
      p.threads = threads;
      auto many = player.evaluate(k, p);
      ASSERT_EQ(many.size(), one.size());
      for (std::size_t m = 0; m < one.size(); ++m) {
        EXPECT_EQ(many[m].move, one[m].move);
        // The comparison is exact, so the way samples are shared out among threads must leave no
        // trace in the sums.
        EXPECT_EQ(many[m].total, one[m].total) << threads << " threads, move " << m;
        EXPECT_EQ(many[m].samples, one[m].samples) << threads << " threads, move " << m;
      }
      // The lambda works on a copy, leaving the thread count of p alone while both choices are
      // compared.
      EXPECT_EQ(player.choose(k, p), [&] {
        McParams single = p;
        single.threads = 1;
        return player.choose(k, single);
      }());
    }
    // Dropped moves stop at a stage's end, and the stages stop early only
    // when one move is left; without dropping every move plays all.
    int running = 0, most = 0;
    for (const auto& m : one) {
      // With 40 samples the stages end after 10, 20 and 40. A move dropped at the first stage
      // stops at 10, while one that survives both cuts reaches 40. If a single move is left after
      // the first stage, play ends there and the highest count is 10.
      EXPECT_TRUE(m.samples == 10 || m.samples == 20 || m.samples == 40) << m.samples;
      most = std::max(most, m.samples);
      running += m.dropped ? 0 : 1;
    }
    EXPECT_GE(running, 1);
    EXPECT_TRUE(running == 1 || most == 40) << running << " moves stopped at " << most;
    for (const auto& m : one) {
      if (!m.dropped) {
        EXPECT_EQ(m.samples, most) << "a move in the running played every stage";
      }
    }
    // Hides the decision vector of the same name for the rest of the loop body; the loop condition
    // still reads the vector.
    McParams all = p;
    all.threads = 1;
    all.prune = false;
    for (const auto& m : player.evaluate(k, all)) EXPECT_EQ(m.samples, 40);
    // Another seed plays other samples.
    p.threads = 1;
    p.seed = d.seed + 1;
    auto other = player.evaluate(k, p);
    // Two seeds may give equal totals in some position by chance, so a difference is counted here
    // and required below in five positions rather than in each.
    bool differs = false;
    for (std::size_t m = 0; m < one.size(); ++m)
      differs = differs || other[m].total != one[m].total;
    seedsDiffer += differs ? 1 : 0;
  }
  EXPECT_GE(seedsDiffer, 5);
}

TEST(McPlayer, OnlyMoveReturnsAtOncePassWhenNothingFits) {
  // Seat 0 is the one choosing. In the first case the open ends are 2 and 5, so 12 fits on L and
  // 34 fits nowhere. In the spinner case 05 fits all four sides, but as each shows 5 they count as
  // one move, listed under L.
  struct Case {
    const char* what;
    Variant rules;
    json match;
    std::vector<std::vector<std::string>> hands;
    std::vector<Move> moves;  // McPlayer_moves, in order
  } cases[] = {
      {"one tile fits one line",
       Variant::Draw,
       {{"0", "25"}, {"L", "2"}, {"R", "5"}},
       {{"12", "34"}, {"66"}},
       {{Tile::of(1, 2), LineKey::L}}},
      {"nothing fits: pass",
       Variant::Block,
       {{"0", "25"}, {"L", "2"}, {"R", "5"}},
       {{"01", "34"}, {"66"}},
       {}},
      {"opening: the highest double only",
       Variant::Draw,
       nullptr,
       {{"12", "33", "55"}, {"66"}},
       {{Tile::of(5, 5), LineKey::L}}},
      {"open sides of the spinner are one move",
       Variant::Fives,
       {{"0", "55"}, {"L", "5"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {{"05", "11"}, {"66"}},
       {{Tile::of(0, 5), LineKey::L}}},
      {"greedy's choice first",
       Variant::Draw,
       {{"0", "25"}, {"L", "2"}, {"R", "5"}},
       {{"12", "55"}, {"66"}},
       {{Tile::of(5, 5), LineKey::R}, {Tile::of(1, 2), LineKey::L}}},
  };
  McPlayer player;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = rules_test::tableOf(c.rules, c.match, c.hands);
    SeatKnowledge k = SeatKnowledge_of(t, 0, true);
    EXPECT_EQ(McPlayer_moves(k), c.moves);
    auto scored = player.evaluate(k, fewSamples());
    ASSERT_EQ(scored.size(), c.moves.size());
    if (c.moves.size() == 1) {
      EXPECT_EQ(scored[0].total, 0) << "no playouts for the only move";
    }
    // A default Move is the pass. In the case with two moves the playouts run, and must still
    // settle on the first one listed, 55 on R.
    EXPECT_EQ(player.choose(k, fewSamples()), c.moves.empty() ? Move{} : c.moves.front());
  }
}

namespace {

// Each code is parsed and dereferenced unchecked, so the lists must hold valid tiles.
TileMask maskOfCodes(const std::vector<std::string>& codes) {
  TileMask m = 0;
  for (const auto& c : codes) m |= maskOf(*parseTile(c));
  return m;
}

// Turns a list of the tiles a seat may hold into the cannotHold form, which names the ones it may
// not.
TileMask allBut(const std::vector<std::string>& codes) {
  return kFullSet & ~maskOfCodes(codes);
}

// Knowledge of seat 0 on an open table with these own tiles, other sizes and bounds.
SeatKnowledge known(Variant rules, const std::vector<std::string>& own, std::vector<int> sizes,
                    std::vector<TileMask> cannot, const json& match) {
  // The other seats start with empty hands, since their tiles are unknown; their sizes are written
  // into the knowledge afterwards. The lists sizes and cannot need one entry for each seat, and
  // the first size must match the number of own tiles.
  std::vector<std::vector<std::string>> hands{own};
  for (std::size_t i = 1; i < sizes.size(); ++i) hands.push_back({});
  Table t = rules_test::tableOf(rules, match, hands);
  SeatKnowledge k = SeatKnowledge_of(t, 0, false);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    k.handSize[i] = sizes[i];
    k.cannotHold[i] = cannot[i];
  }
  return k;
}

}  // namespace

TEST(DealSampler, KeepsToWhatIsKnown) {
  const json origin = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  // All seven tiles with a blank, so no other hand can contain one.
  const std::vector<std::string> seven{"00", "01", "02", "03", "04", "05", "06"};
  // In the case with one deal, 6 own tiles and the laid 25 leave 21. The three bounds allow six
  // tiles each with no overlap, which fixes 18, and the remaining 06, 56 and 66 must form the
  // pile.
  struct Case {
    const char* what;
    SeatKnowledge k;
    bool fits;                                            // some deal fits the bounds
    std::optional<std::array<TileMask, kMaxSeats>> only;  // the one deal that fits
  } cases[] = {
      {"no bounds", known(Variant::Draw, seven, {7, 7}, {0, 0}, nullptr), true, {}},
      {"passed on 2 and 5",
       known(Variant::Draw, seven, {7, 7}, {0, kTilesWithPip[2] | kTilesWithPip[5]}, origin),
       true,
       {}},
      {"three seats, two bound",
       known(Variant::Block, seven, {7, 6, 7},
             {0, kTilesWithPip[6], kTilesWithPip[1] | kTilesWithPip[3]}, origin),
       true,
       {}},
      {"one deal fits",
       known(Variant::Block, {"00", "01", "02", "03", "04", "05"}, {6, 6, 6, 6},
             {0, allBut({"11", "12", "13", "14", "15", "16"}),
              allBut({"22", "23", "24", "26", "33", "34"}),
              allBut({"35", "36", "44", "45", "46", "55"})},
             origin),
       true,
       std::array<TileMask, kMaxSeats>{maskOfCodes({"00", "01", "02", "03", "04", "05"}),
                                       maskOfCodes({"11", "12", "13", "14", "15", "16"}),
                                       maskOfCodes({"22", "23", "24", "26", "33", "34"}),
                                       maskOfCodes({"35", "36", "44", "45", "46", "55"})}},
      {"two seats share eight tiles for twelve places",
       known(Variant::Block, seven, {7, 6, 6},
             {0, allBut({"11", "12", "13", "14", "15", "16", "22", "23"}),
              allBut({"11", "12", "13", "14", "15", "16", "22", "23"})},
             nullptr),
       false,
       {}},
      {"two seats need four of the same three tiles",
       known(Variant::Draw, seven, {7, 2, 2},
             {0, allBut({"11", "12", "13"}), allBut({"11", "12", "13"})}, origin),
       false,
       {}},
      {"the first seat filled must leave the second its tile",
       known(Variant::Draw, seven, {7, 2, 1}, {0, allBut({"11", "12", "13"}), allBut({"11", "12"})},
             origin),
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last case seat 1 takes two of 11, 12 and 13, and seat 2 needs 11 or 12. If seat 1
    // took both of those, seat 2 would have none, so seat 1 has to hold 13. Eight tiles for twelve
    // places, by contrast, cannot work in any order.
    EXPECT_EQ(dealExists(c.k), c.fits);
    std::map<int, int> seen;  // tile index -> times in seat 1's hand
    const int draws = 400;
    for (int i = 0; i < draws; ++i) {
      // The draw number selects the generator's second argument, so the 400 deals differ from one
      // another but repeat on every run.
      Rng rng(31, std::uint64_t(i));
      SampledDeal d = sampleDeal(c.k, rng);
      // When no deal fits, the sampler still deals hands of the right sizes but reports that the
      // bounds were not kept, so the bounds are tested below just for the cases that fit.
      EXPECT_EQ(d.constrained, c.fits);
      TileMask all = d.pile;
      int total = countOf(d.pile);
      for (int s = 0; s < c.k.seats; ++s) {
        const Hand& h = d.hands[std::size_t(s)];
        ASSERT_EQ(h.size(), c.k.handSize[std::size_t(s)]) << "seat " << s;
        if (c.fits) {
          ASSERT_EQ(h.mask() & c.k.cannotHold[std::size_t(s)], 0u) << "seat " << s;
        }
        all |= h.mask();
        total += h.size();
      }
      EXPECT_EQ(d.hands[0], c.k.hand);
      EXPECT_EQ(all, kFullSet & ~c.k.match.laid) << "every tile once";
      // A tile dealt twice would raise the total but not the union, so equal counts rule out
      // duplicates.
      EXPECT_EQ(total, countOf(all));
      if (c.only) {
        for (int s = 0; s < c.k.seats; ++s)
          EXPECT_EQ(d.hands[std::size_t(s)].mask(), (*c.only)[std::size_t(s)]);
      }
      for (Tile t : d.hands[1]) ++seen[t.index];
    }
    // The check is tied to its case by this text, so the two strings must stay the same or it
    // silently stops running.
    if (std::string(c.what) == "passed on 2 and 5") {
      // Rejection keeps the deal uniform: each tile seat 1 may hold turns up
      // about equally often (7 of the 12 such unseen tiles each time).
      TileMask may = c.k.unseen() & ~c.k.cannotHold[1];
      for (TileMask m = may; m; m &= m - 1) {
        // The tiles seat 1 may hold are the ten made of 1, 3, 4 and 6 alone. It holds seven, so
        // each should turn up in about 0.7 of the deals, give or take 0.1.
        double share = double(seen[std::countr_zero(m)]) / draws;
        EXPECT_NEAR(share, 7.0 / countOf(may), 0.1)
            << Tile{std::uint8_t(std::countr_zero(m))}.code();
      }
    }
  }
}

TEST(SeatKnowledge, DrawsPassesAndOpeningsBoundTheHands) {
  const json origin = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  // Seat 0 knows; seat 1 moves on a table with open ends 2 and 5.
  Table t = rules_test::tableOf(Variant::Draw, origin, {{"00", "01"}, {"03", "04", "66"}}, 1);
  const TileMask on25 = kTilesWithPip[2] | kTilesWithPip[5];
  // A seat draws when nothing fits, so its hand before drawing had no 2 or 5. If it drew one tile
  // and laid it, the kept tiles are all old and both bounds hold. If it drew three, the two kept
  // ones did not fit either, but they may contain a 6, so the older bound is lost.
  struct Step {
    const char* what;
    SeenMove move;
    TileMask before;  // seat 1's bound before the move
    TileMask after;   // and after
  } steps[] = {
      {"plays without drawing: nothing learnt", {1, Tile::of(2, 3), 0}, 0, 0},
      {"passes: holds no 2 or 5", {1, std::nullopt, 0}, 0, on25},
      {"drew one and laid it: the old bound stays",
       {1, Tile::of(2, 3), 1},
       kTilesWithPip[6],
       kTilesWithPip[6] | on25},
      {"drew three and kept two: only the new bound is sure",
       {1, Tile::of(2, 3), 3},
       kTilesWithPip[6],
       on25},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    SeatKnowledge k = SeatKnowledge_of(t, 0, false);
    // Sets the earlier bound by hand, so each step is judged alone.
    k.cannotHold[1] = s.before;
    Table after = t;
    if (s.move.tile) {
      // The hand 03, 04, 66 has nothing for the open ends, so the tile to be laid is put there
      // first. Other drawn tiles are not added, as the step is described by the draw count in the
      // SeenMove.
      after.seats[1].hand.push_back(*s.move.tile);
      Dominoes_Move(after, Move{s.move.tile, LineKey::L});
    } else {
      Dominoes_Move(after, Move{});
    }
    SeatKnowledge_observe(k, s.move, after);
    EXPECT_EQ(k.cannotHold[1], s.after);
    EXPECT_EQ(k.cannotHold[0], 0u);
    EXPECT_EQ(k.handSize[1], after.seats[1].hand.size());
    EXPECT_EQ(k.match, after.match);
  }

  // Openings, draw rules: seat 1 opens with 44 by the first-player rule, so
  // nobody holds 55 or 66, and seat 0 (earlier) no 44 either.
  Table open =
      rules_test::tableOf(Variant::Draw, nullptr, {{"01", "02"}, {"44", "12"}, {"13", "14"}}, 1);
  SeatKnowledge k = SeatKnowledge_of(open, 2, true);
  Table after = open;
  Dominoes_Move(after, Move{Tile::of(4, 4), LineKey::L});
  SeatKnowledge_observe(k, SeenMove{1, Tile::of(4, 4), 0}, after);
  TileMask above44 = maskOfCodes({"55", "66"});
  EXPECT_EQ(k.cannotHold[1], above44);
  EXPECT_EQ(k.cannotHold[0], above44 | maskOfCodes({"44"}));
  // Seat 2 is the one watching and sees its own hand, so the opening teaches it nothing about
  // itself.
  EXPECT_EQ(k.cannotHold[2], 0u);
  // A later round's opener was not picked by the rule: only its own hand is bound.
  SeatKnowledge later = SeatKnowledge_of(open, 2, false);
  SeatKnowledge_observe(later, SeenMove{1, Tile::of(4, 4), 0}, after);
  EXPECT_EQ(later.cannotHold[1], above44);
  EXPECT_EQ(later.cannotHold[0], 0u);
}

TEST(SeatKnowledge, FromDocumentsMatchesFollowingTheMoves) {
  for (const auto& v : kVariants) {
    if (v.rules == Variant::Fives && v.seats > 2) continue;  // long matches; two seats cover rounds
    for (std::uint64_t m = 0; m < 2; ++m) {
      std::vector<GameDoc> docs;
      Witness witness;
      bool firstDeal = true;
      auto observe = [&](const Table& before, const Table& after, const CpuTurn& turn) {
        if (before.empty() && !before.match.laid) {
          // Each round begins with a document of the bare deal, followed by one document for each
          // move. Earlier rounds stay in the list, so the rebuilt knowledge has to find where the
          // current round starts.
          docs.push_back(docOf(before));
          witness.deal(before, firstDeal);
          firstDeal = false;
        }
        docs.push_back(Dominoe_inject_lastMove(docOf(after), before.turnSeat().uid, turn.move.tile,
                                               turn.points, turn.draw));
        witness.move(SeenMove{before.playerTurn, turn.move.tile, turn.draw}, after);
        // Knowledge is rebuilt from the full list for each seat after each move, so the work grows
        // with the square of the match length.
        for (int s = 0; s < v.seats; ++s) {
          auto k = SeatKnowledge_fromDocs(docs, after.seats[std::size_t(s)].uid);
          ASSERT_TRUE(k.ok()) << k.error();
          ASSERT_EQ(*k, witness.k[std::size_t(s)]) << "seat " << s << " after move " << docs.size();
        }
      };
      Lineup lineup(v.seats, {});
      Rng rng(88, m);
      playMatchWith(v.rules, lineup.seats, rng, 0, observe);
    }
  }
  // Without documents there is no table to know anything about, and a uid without a seat has no
  // point of view; both must come back as errors.
  EXPECT_FALSE(SeatKnowledge_fromDocs({}, "A").ok());
  Table t = rules_test::tableOf(Variant::Draw, nullptr, {{"01"}, {"02"}});
  EXPECT_FALSE(SeatKnowledge_fromDocs({docOf(t)}, "Z").ok());
}
