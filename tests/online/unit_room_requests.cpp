// The pure parts of the room requests: request bodies, room codes, retry delays.
#include <gtest/gtest.h>

#include "online/room_backoff.h"
#include "online/room_intent.h"
#include "online/room_requests.h"

using nlohmann::ordered_json;

TEST(OnlineRoomBody, TokenFirstThenFieldsInOrderWithNestedObjectsKept) {
  ordered_json fields = ordered_json::object();
  fields["name"] = "Игрок";
  fields["private_"] = 0;
  fields["matchInitData"] = {{"rules", 2}, {"maxPlayers", 3}};
  const std::string body = onlineRoom_body("tok", fields);
  EXPECT_EQ(
      body,
      R"({"token":"tok","name":"Игрок","private_":0,"matchInitData":{"rules":2,"maxPlayers":3}})");
  // An empty token (before the first one arrived) still goes first.
  EXPECT_EQ(onlineRoom_body("", ordered_json{{"roomID", "ABC234"}}),
            R"({"token":"","roomID":"ABC234"})");
}

TEST(OnlineRoomCode, SixCharactersOfTheAlphabetAnyCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC234", "ABC234"},
      {"abc234", "ABC234"},
      {"AbC2z9", "ABC2Z9"},
      {"ABC23", ""},
      {"ABC2345", ""},
      {"ABCD10", ""},  // 1 and 0 are not in the alphabet
      {"ABCDEI", ""},
      {"ABC/../", ""},
      {"", ""},
      {"ABC 34", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OnlineRoom_code(c.in), c.out) << c.in;
}

TEST(OnlineRoomBackoff, DoublesFromOneSecondToAMinuteAndStartsOverAfterASuccess) {
  OnlineRoom_backoff b;
  std::vector<int> seen;
  for (int i = 0; i < 9; ++i) seen.push_back(b.fail());
  EXPECT_EQ(seen, (std::vector<int>{30, 60, 120, 240, 480, 960, 1800, 1800, 1800}));
  b.succeed();
  EXPECT_EQ(b.fail(), 30);
}
