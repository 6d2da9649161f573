/*
 * Checks the tile set in its two forms, two-digit texts and typed indices with bit masks, and the
 * queue that orders items by priority. Both forms must number the 28 tiles alike, because one
 * index serves as list position, image index and mask bit. The typed form is tested by comparing
 * it with the text functions for every tile and pip.
 */
#include <gtest/gtest.h>

#include "rules/priority_queue.h"
#include "rules/tile.h"

using namespace rules;

TEST(Tiles, FullSetOrderAndIndices) {
  auto full = Dominoes_list_full();
  ASSERT_EQ(full.size(), 28u);
  EXPECT_EQ(full.front(), "00");
  EXPECT_EQ(full[6], "06");
  EXPECT_EQ(full[7], "11");
  // Each row starts at its double and is one shorter than the row before: 7 + 6 + 5 = 18 tiles
  // come before 33.
  EXPECT_EQ(full[18], "33");
  EXPECT_EQ(full.back(), "66");
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(Dominoe_getImageIndex(full[std::size_t(i)]), i);
    EXPECT_EQ(Tile{std::uint8_t(i)}.code(), full[std::size_t(i)]);
  }
}

TEST(Tiles, ImageIndexOfTexts) {
  struct Case {
    const char* code;
    // The index is -1 for a text that is not a tile. That includes 52, since the lower pip must
    // come first, while 25 is 13 + 3 = 16.
    int index;
  } cases[] = {{"00", 0}, {"66", 27}, {"25", 16}, {"52", -1},  {"7", -1},
               {"", -1},  {"07", -1}, {"a1", -1}, {"123", -1}, {"-1", -1}};
  for (const auto& c : cases) EXPECT_EQ(Dominoe_getImageIndex(c.code), c.index) << c.code;
}

TEST(Tiles, TextOperations) {
  EXPECT_EQ(Dominoes_buildFrom2Pips('5', '3'), "35");
  EXPECT_EQ(Dominoes_buildFrom2Pips('4', '4'), "44");
  EXPECT_EQ(Dominoes_buildFrom2Pips('0', '6'), "06");
  EXPECT_TRUE(Dominoe_isDouble("33"));
  EXPECT_FALSE(Dominoe_isDouble("34"));
  EXPECT_EQ(Dominoe_getMinPips("25"), "2");
  EXPECT_EQ(Dominoe_getMaxPips("25"), "5");
  EXPECT_EQ(Dominoe_getMinPips("44"), "4");
  EXPECT_EQ(Dominoe_getMaxPips("44"), "4");
  EXPECT_TRUE(Dominoe_containPip("25", "5"));
  EXPECT_TRUE(Dominoe_containPip("25", "2"));
  EXPECT_FALSE(Dominoe_containPip("25", "3"));
  EXPECT_EQ(String_invert("325"), "523");
  EXPECT_EQ(String_invert(""), "");
  // No validation, but no crash on short texts either.
  EXPECT_FALSE(Dominoe_isDouble("3"));
  EXPECT_FALSE(Dominoe_containPip("", "3"));
}

TEST(Tiles, TypedTileAgreesWithTexts) {
  for (int i = 0; i < 28; ++i) {
    Tile t{std::uint8_t(i)};
    std::string c = t.code();
    EXPECT_EQ(t.isDouble(), Dominoe_isDouble(c));
    EXPECT_EQ(std::string(1, char('0' + t.lo())), Dominoe_getMinPips(c));
    EXPECT_EQ(std::string(1, char('0' + t.hi())), Dominoe_getMaxPips(c));
    // Given with the higher pip first, the pair must still yield the same tile.
    EXPECT_EQ(Tile::of(t.hi(), t.lo()), t);
    for (int p = 0; p < 7; ++p) {
      EXPECT_EQ(t.contains(p), Dominoe_containPip(c, std::string(1, char('0' + p))));
      EXPECT_EQ(t.contains(p), (kTilesWithPip[std::size_t(p)] & maskOf(t)) != 0);
    }
    // For a double both pips are equal, so the other pip is the same one.
    EXPECT_EQ(t.other(t.lo()), t.hi());
    EXPECT_EQ(t.other(t.hi()), t.lo());
    ASSERT_TRUE(parseTile(c));
    EXPECT_EQ(*parseTile(c), t);
  }
  // A pip is on seven tiles, one for each partner including itself, so its double counts once.
  for (int p = 0; p < 7; ++p) EXPECT_EQ(countOf(kTilesWithPip[std::size_t(p)]), 7);
}

TEST(PriorityQueue, FallingPriorityThenInsertionOrder) {
  PriorityQueue<std::string> q;
  q.push("a", 1);
  q.push("b", 5);
  q.push("c", 1);
  q.push("d", 5);
  q.push("e", -1);
  q.push("f", 5);
  EXPECT_EQ(q.top(), "b");
  EXPECT_EQ(q.topPriority(), 5);
  auto all = q.drain();
  std::vector<std::string> names;
  for (auto& [v, p] : all) names.push_back(v);
  // Items of equal priority leave in the order they came: b, d and f share 5 and come first, then
  // a and c with 1, and e with -1 is last. Draining also empties the queue.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "f", "a", "c", "e"}));
  EXPECT_TRUE(q.empty());
}
