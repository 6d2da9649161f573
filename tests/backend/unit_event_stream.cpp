// Event-stream parsing and applying put and patch events to a listened node.
#include <gtest/gtest.h>

#include "backend/event_stream.h"

using backend::StreamEvent;
using nlohmann::json;

namespace {

TEST(EventStream, EventsSurviveAnyCut) {
  // The sample mixes the forms a stream may take: LF and CRLF line ends, a comment line, data
  // split over two lines, and "data:" with no space after the colon.
  const std::string stream =
      "event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":1}}\n\n"
      ": a comment line\n"
      "event: keep-alive\r\ndata: null\r\n\r\n"
      "event: patch\ndata: {\"path\":\"/\",\ndata: \"data\":{\"b\":2}}\n\n"
      "event: cancel\ndata:Permission denied\n\n";
  // Four events, not five: the comment yields nothing. The two data lines of the patch are joined
  // by a newline, and the space after "data:" is not part of the text.
  const std::vector<StreamEvent> want = {
      {"put", R"({"path":"/","data":{"a":1}})"},
      {"keep-alive", "null"},
      {"patch", "{\"path\":\"/\",\n\"data\":{\"b\":2}}"},
      {"cancel", "Permission denied"},
  };
  // Whole, byte by byte, and cut at every place into two pieces.
  std::vector<std::vector<std::string>> splits = {{stream}};
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  splits.push_back(bytes);
  // Cuts run from 1 to size - 1, so neither piece is empty. Some fall inside a field name, between
  // CR and LF, or between the two line ends that close an event.
  for (std::size_t cut = 1; cut < stream.size(); ++cut)
    splits.push_back({stream.substr(0, cut), stream.substr(cut)});
  for (const auto& pieces : splits) {
    // A new parser for each split keeps unfinished text of one run out of the next.
    backend::StreamParser p;
    std::vector<StreamEvent> got;
    for (const auto& piece : pieces)
      for (auto& e : p.feed(piece)) got.push_back(e);
    // Stops here on a wrong count, since the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << pieces.size() << " pieces";
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].event, want[i].event);
      EXPECT_EQ(got[i].data, want[i].data);
    }
  }
}

TEST(EventStream, UnfinishedEventWaitsAndResetDropsIt) {
  backend::StreamParser p;
  // The event has its fields but no closing blank line, so it is held back.
  EXPECT_TRUE(p.feed("event: put\ndata: 1\n").empty());
  // Without the reset, the held "data: 1" would still belong to the event completed by the next
  // feed; the result must hold "2" alone.
  p.reset();
  auto got = p.feed("event: patch\ndata: 2\n\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, "patch");
  EXPECT_EQ(got[0].data, "2");
}

TEST(EventStream, PutAndPatchChangeTheNode) {
  struct Case {
    const char* what;
    json before;
    const char* kind;
    std::string path;
    json data;
    json after;
  };
  const json room = {{"status", "waiting"}, {"players", {{"u1", 1}, {"u2", 1}}}};
  // Null removes, and parents left empty go too: null at /a/b turns {"a":{"b":1}} into null. Patch
  // keys may themselves be paths, as "players/u2". An array written as a whole stays an array, but
  // a change inside it makes it an object keyed by index: ["u1","u2"] with "u3" at /order/1
  // becomes {"0":"u1","1":"u3"}.
  const Case cases[] = {
      {"first put", nullptr, "put", "/", room, room},
      {"put replaces all", room, "put", "/", {{"x", 1}}, {{"x", 1}}},
      {"put at a child",
       room,
       "put",
       "/status",
       "playing",
       {{"status", "playing"}, {"players", {{"u1", 1}, {"u2", 1}}}}},
      {"put deep into nothing", nullptr, "put", "/a/b/c", 5, {{"a", {{"b", {{"c", 5}}}}}}},
      {"put null removes and prunes", {{"a", {{"b", 1}}}}, "put", "/a/b", nullptr, nullptr},
      {"put null on the root", room, "put", "/", nullptr, nullptr},
      {"put null on nothing", room, "put", "/none/deeper", nullptr, room},
      {"put over a leaf", {{"a", 1}}, "put", "/a/b", 2, {{"a", {{"b", 2}}}}},
      {"put with empty object", room, "put", "/players", json::object(), {{"status", "waiting"}}},
      {"patch merges",
       room,
       "patch",
       "/players",
       {{"u3", 1}, {"u1", nullptr}},
       {{"status", "waiting"}, {"players", {{"u2", 1}, {"u3", 1}}}}},
      {"patch multi-path",
       room,
       "patch",
       "/",
       {{"players/u2", 0}, {"status", "full"}},
       {{"status", "full"}, {"players", {{"u1", 1}, {"u2", 0}}}}},
      {"patch at the root of nothing", nullptr, "patch", "/", {{"a", 1}}, {{"a", 1}}},
      {"put into an array",
       {{"order", {"u1", "u2"}}},
       "put",
       "/order/1",
       "u3",
       {{"order", {{"0", "u1"}, {"1", "u3"}}}}},
      {"remove from an array",
       {{"order", {"u1", "u2"}}},
       "put",
       "/order/0",
       nullptr,
       {{"order", {{"1", "u2"}}}}},
      {"put a whole array", nullptr, "put", "/order", {"u1", "u2"}, {{"order", {"u1", "u2"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json node = c.before;
    // Both functions edit the node in place and return whether the event was well formed. Removing
    // something that is not there changes nothing and still counts as success.
    bool ok = std::string(c.kind) == "put" ? backend::applyPut(node, c.path, c.data)
                                           : backend::applyPatch(node, c.path, c.data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(node, c.after);
  }
}

TEST(EventStream, MalformedPatchLeavesTheNode) {
  const json room = {{"status", "waiting"}};
  // A patch must be an object with usable keys: a number, an array and an object with an empty key
  // are each refused, and the node must come out unchanged.
  for (const json& bad : {json(5), json::array({1}), json({{"", 1}})}) {
    SCOPED_TRACE(bad.dump());
    json node = room;
    EXPECT_FALSE(backend::applyPatch(node, "/", bad));
    EXPECT_EQ(node, room);
  }
}

}  // namespace
