/*
 * Follows a game document from JSON into a GameDoc and back, and covers the deals and edits that
 * make new documents. parseGameDoc checks the input and keeps the lines as written; Dominoes_read
 * then gives a Table for play, with the lines re-rooted at a spinner; toJson writes everything
 * back, unknown keys included. The parsing tests start from twoSeatDoc and change what they need.
 * Dominoes_init and Dominoes_vsCPU_init take their deal from an Rng, so equal seeds have to give
 * equal documents.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "rules/game_doc.h"
#include "rules/turns.h"

using namespace rules;
using nlohmann::json;

namespace {

// A valid position that other tests edit. The first tile is 25, nothing has been added on its
// left, and "56" on R means the tile 56 joined at the 5, so two tiles are laid. None of the five
// held tiles is among them; an edit that puts one tile in two places makes the reader refuse the
// document.
json twoSeatDoc() {
  return json::parse(R"({
    "order": ["me", "CPU_1"],
    "data": {
      "me": {"hand": ["01", "23", "45"], "points": 10},
      "CPU_1": {"hand": ["66", "02"], "points": 0},
      "match": {"0": "25", "L": "2", "R": "56"}
    },
    "matchInitData": {"rules": 2, "maxPlayers": 2},
    "playerTurn": "CPU_1",
    "timestamp": 1700000000000,
    "roomNote": "kept"
  })");
}

}  // namespace

TEST(GameDoc, ReadsAndWritesBack) {
  json j = twoSeatDoc();
  auto doc = parseGameDoc(j);
  ASSERT_TRUE(doc.ok()) << doc.error();
  const Table& t = doc->table;
  EXPECT_EQ(t.rules, Variant::Fives);
  // Neither switch is in the document: both follow from rules 2.
  EXPECT_TRUE(t.boneyard);
  EXPECT_TRUE(t.spinner4);
  ASSERT_EQ(t.seats.size(), 2u);
  EXPECT_EQ(t.seats[0].uid, "me");
  EXPECT_EQ(t.seats[0].points, 10);
  EXPECT_EQ(t.seats[0].hand.size(), 3);
  EXPECT_EQ(t.playerTurn, 1);
  EXPECT_EQ(t.match.tileCount(), 2);
  EXPECT_EQ(toJson(*doc), j) << "unknown keys and the timestamp are kept";
  EXPECT_FALSE(doc->lastMove);
}

// The two gaps are written back differently. A missing hand reads as empty and comes out as an
// empty list, while a missing match reads as an empty table and stays absent.
TEST(GameDoc, ReaderRulesForMissingHandAndMatch) {
  json j = twoSeatDoc();
  j["data"]["me"].erase("hand");
  j["data"].erase("match");
  auto doc = parseGameDoc(j);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_TRUE(doc->table.seats[0].hand.empty());
  EXPECT_TRUE(doc->table.empty());
  json out = toJson(*doc);
  EXPECT_FALSE(out["data"].contains("match")) << "an empty table writes no match";
  EXPECT_EQ(out["data"]["me"]["hand"], json::array());
}

TEST(GameDoc, ReadingReroots) {
  json j = twoSeatDoc();
  // R reads 4, 6, 6: the tile 46 and then the double 66, which becomes the spinner on reading.
  j["data"]["match"] = {{"0", "14"}, {"L", "1"}, {"R", "466"}};
  j["data"]["me"]["hand"] = {"01"};
  // CPU_1 held 66, which now lies on the table, so the hand has to change for the document to be
  // accepted.
  j["data"]["CPU_1"]["hand"] = {"02"};
  auto doc = parseGameDoc(j);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_FALSE(doc->table.match.spinner) << "the document keeps the map as written";
  Table t = Dominoes_read(*doc);
  ASSERT_TRUE(t.match.spinner);
  EXPECT_EQ(t.match.spinner->code(), "66");
  // Seen from the spinner, the way back runs 6, 4, 1, that is through 46 and then 14, and it takes
  // the place of the old L.
  EXPECT_EQ(t.match.line(LineKey::L).text(), "641");
}

TEST(GameDoc, RejectsBadDocuments) {
  // Each edit starts from a fresh copy of a document that reads well, so a refusal comes from the
  // edit.
  auto with = [](auto edit) {
    json j = twoSeatDoc();
    edit(j);
    return j;
  };
  // Some of the reasons lie in the base position. A hand with 56 clashes with the 56 already on R,
  // and "3" on L does not continue the 2 of the first tile 25. The code "10" is refused because
  // the lower pip comes first, as in "01".
  struct Case {
    const char* why;
    json doc;
  } cases[] = {
      {"not an object", json::array()},
      {"no order", with([](json& j) { j.erase("order"); })},
      {"one seat", with([](json& j) { j["order"] = {"me"}; })},
      {"five seats", with([](json& j) {
         j["order"] = {"a", "b", "c", "d", "e"};
       })},
      {"seat twice", with([](json& j) {
         j["order"] = {"me", "me"};
       })},
      {"uid not a text", with([](json& j) {
         j["order"] = {"me", 3};
       })},
      {"no record for a seat", with([](json& j) { j["data"].erase("CPU_1"); })},
      {"unknown rules", with([](json& j) { j["matchInitData"]["rules"] = 3; })},
      {"rules as text", with([](json& j) { j["matchInitData"]["rules"] = "2"; })},
      {"no rules", with([](json& j) { j.erase("matchInitData"); })},
      {"playerTurn not in order", with([](json& j) { j["playerTurn"] = "CPU_2"; })},
      {"playerTurn missing", with([](json& j) { j.erase("playerTurn"); })},
      {"ill-formed tile", with([](json& j) { j["data"]["me"]["hand"][0] = "7x"; })},
      {"tile not canonical", with([](json& j) { j["data"]["me"]["hand"][0] = "10"; })},
      {"tile held twice", with([](json& j) {
         j["data"]["me"]["hand"] = {"01", "01"};
       })},
      {"tile in two hands", with([](json& j) { j["data"]["CPU_1"]["hand"] = {"01"}; })},
      {"hand tile on the table", with([](json& j) { j["data"]["me"]["hand"] = {"56"}; })},
      {"hand not a list", with([](json& j) { j["data"]["me"]["hand"] = "01"; })},
      {"lines do not match", with([](json& j) { j["data"]["match"]["L"] = "3"; })},
      {"negative points", with([](json& j) { j["data"]["me"]["points"] = -5; })},
      {"fractional points", with([](json& j) { j["data"]["me"]["points"] = 2.5; })},
      {"bad last move tile", with([](json& j) {
         j["data"]["lastMove"] = {
             {"player_uid", "me"}, {"dominoe", "99"}, {"draw", 0}, {"points", 0}};
       })},
      {"last move draw text", with([](json& j) {
         j["data"]["lastMove"] = {
             {"player_uid", "me"}, {"dominoe", ""}, {"draw", "1"}, {"points", 0}};
       })},
  };
  for (const auto& c : cases) {
    auto doc = parseGameDoc(c.doc);
    EXPECT_FALSE(doc.ok()) << c.why;
    if (!doc.ok()) {
      // A refusal has to say why.
      EXPECT_FALSE(doc.error().empty());
    }
  }
  // The text overload reports broken or empty JSON as an error result too, instead of letting the
  // JSON library's exception out.
  EXPECT_FALSE(parseGameDoc(std::string_view("{not json")).ok());
  EXPECT_FALSE(parseGameDoc(std::string_view("")).ok());
}

TEST(GameDoc, WholeFloatsAndLastMove) {
  json j = twoSeatDoc();
  // A number with a zero fraction is taken as whole, so 15.0 reads as 15, whereas 2.5 is refused.
  j["data"]["me"]["points"] = 15.0;
  j["data"]["lastMove"] = {{"player_uid", "me"}, {"dominoe", ""}, {"draw", 2}, {"points", 0}};
  auto doc = parseGameDoc(j);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->table.seats[0].points, 15);
  ASSERT_TRUE(doc->lastMove);
  // An empty tile text stands for a move without a tile. It reads as an empty optional and is
  // written as an empty text again.
  EXPECT_FALSE(doc->lastMove->dominoe);
  EXPECT_EQ(doc->lastMove->draw, 2);
  EXPECT_EQ(toJson(*doc)["data"]["lastMove"], j["data"]["lastMove"]);
}

TEST(GameDoc, DealsBySeatCount) {
  Rng rng(7);
  for (int seats = 2; seats <= 4; ++seats) {
    std::vector<std::string> order;
    for (int i = 0; i < seats; ++i) order.push_back(std::string("s").append(std::to_string(i)));
    for (Variant rules : kAllVariants) {
      auto doc = Dominoes_init(rules, order, rng);
      ASSERT_TRUE(doc.ok());
      const Table& t = doc->table;
      // Two or three seats get 7 tiles each and four get 6, which leaves 14, 7 or 4 of the 28.
      int per = seats == 4 ? 6 : 7;
      TileMask all = 0;
      for (const auto& s : t.seats) {
        EXPECT_EQ(s.hand.size(), per);
        EXPECT_EQ(s.points, 0);
        // Each hand is a bit mask of tiles, so a shared bit would mean one tile dealt to two
        // seats.
        EXPECT_EQ(all & s.hand.mask(), 0u);
        all |= s.hand.mask();
      }
      // In Block the tiles left over are not a boneyard, so the mask is empty even when not all 28
      // are dealt.
      EXPECT_EQ(countOf(boneyardMask(t)), rules == Variant::Block ? 0 : 28 - per * seats);
      json j = toJson(*doc);
      EXPECT_FALSE(j["data"].contains("match"));
      EXPECT_FALSE(j["data"].contains("lastMove"));
      EXPECT_FALSE(j.contains("timestamp"));
      EXPECT_EQ(j["matchInitData"], (json{{"rules", toInt(rules)}}));
      EXPECT_EQ(t.playerTurn, Dominoes_firstPlayerTurn(t));
      EXPECT_TRUE(parseGameDoc(j).ok()) << "a deal reads back";
    }
  }
  // A single seat, a repeated uid and a variant number out of range each give an error result.
  EXPECT_FALSE(Dominoes_init(Variant::Draw, {"solo"}, rng).ok());
  EXPECT_FALSE(Dominoes_init(Variant::Draw, {"a", "a"}, rng).ok());
  EXPECT_FALSE(Dominoes_init(static_cast<Variant>(5), {"a", "b"}, rng).ok());
}

TEST(GameDoc, SameNumberSameDeal) {
  Rng a(42), b(42), c(43);
  // Dealing takes numbers from the generator, so a repeat needs a second one with the same seed,
  // not a second deal from the first.
  auto da = Dominoes_init(Variant::Draw, {"x", "y"}, a),
       db = Dominoes_init(Variant::Draw, {"x", "y"}, b),
       dc = Dominoes_init(Variant::Draw, {"x", "y"}, c);
  EXPECT_EQ(toJson(*da), toJson(*db));
  EXPECT_NE(toJson(*da), toJson(*dc));
}

// The flags pick the computer seats by number, and the names do not close up: without the second,
// the order goes from CPU_1 to CPU_3.
TEST(GameDoc, VersusComputerOrder) {
  Rng rng(1);
  struct Case {
    bool c1, c2, c3;
    std::vector<std::string> order;
  } cases[] = {{true, false, false, {"uid9", "CPU_1"}},
               {true, true, false, {"uid9", "CPU_1", "CPU_2"}},
               {true, false, true, {"uid9", "CPU_1", "CPU_3"}},
               {true, true, true, {"uid9", "CPU_1", "CPU_2", "CPU_3"}}};
  for (const auto& c : cases) {
    auto doc = Dominoes_vsCPU_init(Variant::Block, "uid9", c.c1, c.c2, c.c3, rng);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(toJson(*doc)["order"], json(c.order));
  }
  EXPECT_TRUE(isCpuUid("CPU_2"));
  EXPECT_FALSE(isCpuUid("uid9"));
}

TEST(GameDoc, InjectLastMoveAndRebuild) {
  auto doc = parseGameDoc(twoSeatDoc());
  ASSERT_TRUE(doc.ok());
  // The points come before the draw count in the call. In the next call 0, 1 therefore ends up as
  // points 0 and draw 1, and that record replaces this one.
  GameDoc d = Dominoe_inject_lastMove(*doc, "me", *parseTile("45"), 5, 3);
  d = Dominoe_inject_lastMove(d, "me", std::nullopt, 0, 1);
  json last = toJson(d)["data"]["lastMove"];
  EXPECT_EQ(last, (json{{"player_uid", "me"}, {"dominoe", ""}, {"draw", 1}, {"points", 0}}));

  // The rebuilt document takes the turn, hands and points from the table and the remaining keys,
  // such as maxPlayers, from the document passed in.
  Table now = Dominoes_read(*doc);
  now.playerTurn = 0;
  now.seats[1].hand.erase(*parseTile("66"));
  now.seats[1].points = 20;
  GameDoc rebuilt = Dominoe_getGame(*doc, now);
  json j = toJson(rebuilt);
  EXPECT_EQ(j["playerTurn"], "me");
  EXPECT_EQ(j["data"]["CPU_1"], (json{{"hand", {"02"}}, {"points", 20}}));
  EXPECT_EQ(j["matchInitData"]["maxPlayers"], 2) << "keys of the creation document stay";
}

// Makes one to four random changes to a valid text, each replacing, inserting or erasing a
// character. The result must either be refused with a message or survive being written and read
// again unchanged. The seed is fixed, so a failure comes back on the next run.
TEST(GameDoc, MangledTextNeverCrashesAndWhatReadsRoundTrips) {
  const std::string base = twoSeatDoc().dump();
  const char alphabet[] = "{}[]\":,0123456789LRUDS -.e\\abnutrlfs";
  Rng rng(4242);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = base;
    int edits = 1 + int(rng.below(4));
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = rng.below(std::uint32_t(text.size()));
      // The - 1 leaves out the terminating zero of the array.
      char c = alphabet[rng.below(sizeof alphabet - 1)];
      switch (rng.below(3)) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + std::ptrdiff_t(at), c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    auto doc = parseGameDoc(std::string_view(text));
    if (!doc.ok()) {
      EXPECT_FALSE(doc.error().empty());
      continue;
    }
    ++accepted;
    auto again = parseGameDoc(std::string_view(toJson(*doc).dump()));
    ASSERT_TRUE(again.ok()) << text << ": " << again.error();
    EXPECT_EQ(*again, *doc) << text;
  }
  // If every text were refused, the round-trip checks above would never run and the test would
  // still pass.
  EXPECT_GT(accepted, 0);
}

TEST(GameDoc, GeneratorSeededFromTheEnvironmentOrTheOs) {
  struct Case {
    const char* value;
    bool used;
  } cases[] = {{"12345", true}, {"0", true},    {"18446744073709551615", true},
               {"-3", false},   {"12x", false}, {"", false}};
  for (const auto& c : cases) {
    setenv("DOMINOES_SEED", c.value, 1);
    std::uint64_t seed = 0;
    EXPECT_EQ(seedFromEnvironment(seed), c.used) << c.value;
    // Both generators read the variable anew. With a usable number they start alike; otherwise
    // each gets a seed of its own.
    Rng a = Rng::fromEnvironment(), b = Rng::fromEnvironment();
    // Two numbers are compared, so that a chance match of the first does not pass for equal seeds.
    bool same = a.next() == b.next() && a.next() == b.next();
    EXPECT_EQ(same, c.used) << c.value << ": replayable only with a whole number";
  }
  // The variable belongs to the whole process, so it is removed before it can fix the deals of
  // later tests.
  unsetenv("DOMINOES_SEED");
  Rng a = Rng::fromOs(), b = Rng::fromOs();
  EXPECT_NE(a.next(), b.next()) << "two generators seeded from the OS deal differently";
  // A deal from a generator seeded from DOMINOES_SEED replays exactly.
  setenv("DOMINOES_SEED", "77", 1);
  Rng x = Rng::fromEnvironment(), y = Rng::fromEnvironment();
  EXPECT_EQ(toJson(*Dominoes_init(Variant::Fives, {"a", "b"}, x)),
            toJson(*Dominoes_init(Variant::Fives, {"a", "b"}, y)));
  unsetenv("DOMINOES_SEED");
}
