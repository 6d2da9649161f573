// The room record's rules as the game's online table relies on them: who may
// read a room, who may write its heartbeats and its game document, and that
// only legal successors of the stored document are taken.

#include "fixture.h"

namespace servertest {
namespace {

class RoomRecordTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    a = newAccount();
    b = newAccount();
    viewer = newAccount();
    beat = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  }
  // These rooms are written past the room service (--import). On a store
  // shared by several processes the service takes them up like any other
  // write, so they are rooms it leaves alone: everyone seen just now, and
  // its own timed rules far off (a document a minute old is old enough for
  // a player's time-out pass, but not for the service's).
  std::vector<std::string> serverArgs() override {
    return {"--room-periods",
            "viewerGone=86400000,idleTurn=86400000,followUp=86400000,finishedRoom=86400000,"
            "abandonedRoom=86400000,emptyRoom=86400000"};
  }

  // The match a minute old.
  json document() const { return blockMatch(a, b, beat - 60000); }

  // The document after a lays 23 on the left line.
  json afterMove() const {
    json d = document();
    d["data"][a.uid]["hand"] = {"01", "45"};
    d["data"]["match"]["L"] = "23";
    d["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", "23"}, {"draw", 0}, {"points", 0}};
    d["playerTurn"] = b.uid;
    d["timestamp"] = {{".sv", "timestamp"}};
    return d;
  }

  void makeRoom(const json& players) {
    importAt(room, {{"status", "playing"},
                    {"admin", {{"uid", a.uid}}},
                    {"viewers", {{a.uid, beat}, {b.uid, beat}, {viewer.uid, beat}}},
                    {"players", players},
                    {"data", document()}});
  }

  std::string room = "Matchmaking/GameRooms/R1";
  Account a, b, viewer;
  std::int64_t beat = 0;  // a heartbeat of now
};

TEST_F(RoomRecordTest, OnlyPlayersReadTheRoomWhileAMatchIsPlayed) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  EXPECT_EQ(get(db(room, a)).status, 200);
  EXPECT_EQ(get(db(room + "/data", b)).status, 200);
  // A viewer who is not a player sees the room but never the hands.
  EXPECT_EQ(get(db(room, viewer)).status, 401);
  EXPECT_EQ(get(db(room + "/data", viewer)).status, 401);
  EXPECT_EQ(get(db(room + "/viewers", viewer)).status, 200);
  EXPECT_EQ(get(db(room)).status, 401);
  Account stranger = newAccount();
  EXPECT_EQ(get(db(room + "/viewers", stranger)).status, 401);
}

TEST_F(RoomRecordTest, HeartbeatsAreWrittenOnlyByThePlayerThemselves) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  auto mine = put(db(room + "/players/" + a.uid, a), R"({".sv": "timestamp"})");
  EXPECT_EQ(mine.status, 200) << mine.body;
  EXPECT_TRUE(mine.parsed().is_number_integer()) << mine.body;
  EXPECT_EQ(put(db(room + "/players/" + b.uid, a), "1").status, 401);
  EXPECT_EQ(put(db(room + "/players/" + viewer.uid, viewer), "1").status, 401);
  EXPECT_EQ(put(db(room + "/status", a), "\"waiting\"").status, 401);
  EXPECT_EQ(put(db(room + "/viewers/" + a.uid, a), "2").status, 401);
}

TEST_F(RoomRecordTest, TheDocumentTakesOnlyLegalSuccessorsFromTheTurnHolder) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  json good = afterMove();
  struct Case {
    const char* what;
    const Account* writer;
    json doc;
  };
  json notInHand = good, wrongLine = good, handKept = good, turnKept = good, wrongPoints = good;
  notInHand["data"]["lastMove"]["dominoe"] = "66";
  notInHand["data"]["match"]["L"] = "26";
  wrongLine["data"]["match"]["L"] = "2";
  wrongLine["data"]["match"]["R"] = "563";
  handKept["data"][a.uid]["hand"] = {"01", "23", "45"};
  turnKept["playerTurn"] = a.uid;
  wrongPoints["data"][a.uid]["points"] = 15;
  Case refused[] = {
      {"the other player", &b, good},
      {"a viewer", &viewer, good},
      {"a tile not in the hand", &a, notInHand},
      {"a tile that does not fit", &a, wrongLine},
      {"the tile also kept", &a, handKept},
      {"the turn not passed", &a, turnKept},
      {"points from nowhere", &a, wrongPoints},
  };
  for (const auto& c : refused) {
    auto r = put(db(room + "/data", *c.writer), c.doc.dump());
    EXPECT_EQ(r.status, 401) << c.what << ": " << r.body;
  }
  EXPECT_EQ(get(db(room + "/data", a)).parsed()["playerTurn"], a.uid);

  auto r = put(db(room + "/data", a), good.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.parsed()["data"][a.uid]["hand"], json({"01", "45"}));
  // Now b holds the turn; a replay of a's move is no longer a successor.
  EXPECT_EQ(put(db(room + "/data", a), good.dump()).status, 401);
  // b may not pass on time-out yet: the document is seconds old, not 25.
  json pass = get(db(room + "/data", b)).parsed();
  pass["data"].erase("lastMove");
  pass["playerTurn"] = a.uid;
  pass["timestamp"] = {{".sv", "timestamp"}};
  EXPECT_EQ(put(db(room + "/data", b), pass.dump()).status, 401);
}

TEST_F(RoomRecordTest, ATurnIsPassedOnTimeOutOnlyOnceTheDocumentIsOld) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});  // the stored document is a minute old
  json pass = document();
  pass["playerTurn"] = b.uid;
  pass["timestamp"] = {{".sv", "timestamp"}};
  json literalTime = pass, handsChanged = pass;
  literalTime["timestamp"] = 1800000000000;
  handsChanged["data"][a.uid]["hand"] = {"01", "45"};
  EXPECT_EQ(put(db(room + "/data", a), literalTime.dump()).status, 401) << "a time of its own";
  EXPECT_EQ(put(db(room + "/data", a), handsChanged.dump()).status, 401) << "a hand changed";
  auto r = put(db(room + "/data", a), pass.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(RoomRecordTest, HeartbeatsTakeOnlyTheServerTime) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  for (const char* forged : {"1", "9999999999999", "\"soon\"", "{\"t\": 1}"})
    EXPECT_EQ(put(db(room + "/players/" + a.uid, a), forged).status, 401) << forged;
  EXPECT_EQ(put(db(room + "/players/" + a.uid, a), R"({".sv": "timestamp"})").status, 200);
}

TEST_F(RoomRecordTest, TheTimeOutPassSkipsPlayersWhoLeft) {
  // b has left "players": a's time-out pass must come back to a, not go to b.
  json doc = document();
  doc["data"][a.uid]["hand"] = {"00", "11"};
  importAt(room, {{"status", "playing"},
                  {"viewers", {{a.uid, beat}}},
                  {"players", {{a.uid, beat}, {viewer.uid, beat}}},
                  {"data", doc}});
  json toB = doc;
  toB["playerTurn"] = b.uid;
  EXPECT_EQ(put(db(room + "/data", a), toB.dump()).status, 401);
}

TEST_F(RoomRecordTest, OnlyTheLastPlayerDeletesTheRoomAndListenersAreCancelled) {
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  EXPECT_EQ(del(db(room, a)).status, 401);
  makeRoom({{a.uid, beat}});
  EXPECT_EQ(put(db(room, a), "{\"status\": \"waiting\"}").status, 401);
  EXPECT_EQ(del(db(room, b)).status, 401);
  EventStream watching(db(room + "/viewers", viewer), {"Accept: text/event-stream"});
  auto first = watching.next();
  ASSERT_TRUE(first) << "no first event";
  EXPECT_EQ(first->name, "put");
  EXPECT_EQ(del(db(room, a)).status, 200);
  EXPECT_EQ(get(db(room + "/viewers", a)).status, 401);
  auto cancel = watching.next();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->name, "cancel");
  EXPECT_TRUE(watching.waitEnded(std::chrono::seconds(10)));
}

TEST_F(RoomRecordTest, TheFollowUpRoomIsAnnouncedOnlyAfterTheMatch) {
  json finished = document();
  finished["data"][a.uid]["hand"] = json::array();
  finished["data"][b.uid]["hand"] = {"66"};
  importAt(
      room,
      {{"status", "playing"}, {"players", {{a.uid, beat}, {b.uid, beat}}}, {"data", finished}});
  json pointer = {{"timestamp", {{".sv", "timestamp"}}}, {"newRoomID", "R2"}};
  EXPECT_EQ(put(db(room + "/data", b), pointer.dump()).status, 401);
  auto r = put(db(room + "/data", a), pointer.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  makeRoom({{a.uid, beat}, {b.uid, beat}});  // a match still running
  EXPECT_EQ(put(db(room + "/data", a), pointer.dump()).status, 401);
}

TEST_F(RoomRecordTest, DrawsFromTheBoneyardComeBeforeTheMove) {
  // Draw rules: a holds nothing that fits 2 or 6, draws 33 and 26, lays 26.
  json doc = document();
  doc["matchInitData"]["rules"] = 0;
  doc["data"][a.uid]["hand"] = {"00", "11"};
  makeRoom({{a.uid, beat}, {b.uid, beat}});
  importAt(room + "/data", doc);
  // The boneyard's order as the service dealt it.
  importAt(room + "/boneyard", {"33", "26", "44", "03", "04"});
  json good = doc;
  good["data"][a.uid]["hand"] = {"00", "11", "33"};
  good["data"]["match"]["L"] = "26";
  good["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", "26"}, {"draw", 2}, {"points", 0}};
  good["playerTurn"] = b.uid;
  good["timestamp"] = {{".sv", "timestamp"}};
  json miscounted = good, fromAHand = good, undrawn = good, outOfOrder = good;
  miscounted["data"]["lastMove"]["draw"] = 1;
  fromAHand["data"][a.uid]["hand"] = {"00", "11", "66"};  // 66 is in b's hand
  undrawn["data"]["lastMove"]["draw"] = 0;
  undrawn["data"][a.uid]["hand"] = {"00", "11"};
  outOfOrder["data"][a.uid]["hand"] = {"00", "11", "44"};  // 33 is the next tile, not 44
  for (const json* bad : {&miscounted, &fromAHand, &undrawn, &outOfOrder}) {
    auto r = put(db(room + "/data", a), bad->dump());
    EXPECT_EQ(r.status, 401) << bad->dump();
  }
  auto r = put(db(room + "/data", a), good.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(RoomRecordTest, ANewFivesRoundIsNeverDealtByAPlayer) {
  // The fixture is a round just ended: a service that sees it deals the next
  // one at once, before the players' deals can be put to the rules.
  if (testsupport::testsUsePostgres())
    GTEST_SKIP() << "the room service sees the imported room and deals the round itself";
  json doc = document();
  doc["matchInitData"]["rules"] = 2;
  doc["data"][a.uid] = {{"points", 40}};  // a has just emptied the hand
  doc["data"][b.uid] = {{"hand", {"66"}}, {"points", 25}};
  doc["playerTurn"] = b.uid;
  importAt(room,
           {{"status", "playing"}, {"players", {{a.uid, beat}, {b.uid, beat}}}, {"data", doc}});
  json deal = doc;
  deal["data"][a.uid]["hand"] = {"00", "01", "02", "03", "04", "05", "06"};
  deal["data"][b.uid]["hand"] = {"11", "12", "13", "14", "15", "16", "22"};
  deal["data"].erase("match");
  deal["playerTurn"] = a.uid;
  json tooMany = deal, pointsChanged = deal;
  tooMany["data"][a.uid]["hand"].push_back("23");
  pointsChanged["data"][b.uid]["points"] = 60;
  EXPECT_EQ(put(db(room + "/data", b), tooMany.dump()).status, 401);
  EXPECT_EQ(put(db(room + "/data", b), pointsChanged.dump()).status, 401);
  EXPECT_EQ(put(db(room + "/data", a), deal.dump()).status, 401);  // not a's turn
  // Even a deal that follows the rules: the room service deals every round.
  deal["data"][a.uid]["points"] = 40 + 10;  // the 12 pips left in b's hand, rounded
  deal["timestamp"] = {{".sv", "timestamp"}};
  EXPECT_EQ(put(db(room + "/data", b), deal.dump()).status, 401);
  EXPECT_EQ(get(db(room + "/data", a)).parsed(), doc);
}

// How values change shape: scalars that gain children, arrays and their holes.
class TreeShapeTest : public ServerTest {
 protected:
  // Trees of any shape, written by a player: only its own node takes them, as scratch.
  bool scratchInUserNodes() override { return true; }
};

TEST_F(TreeShapeTest, WritesBelowAScalarTurnItIntoAnObject) {
  Account me = newAccount();
  std::string home = "Users/" + me.uid;
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    const char* body;
    json expected;      // the home node afterwards
    std::string probe;  // a node below home, read on its own
  };
  Case steps[] = {
      {"a scalar", "PUT", home + "/a", "5", {{"a", 5}}, "a"},
      {"a child below it by patch", "PATCH", home, R"({"a/b": 1})", {{"a", {{"b", 1}}}}, "a"},
      {"the home a scalar", "PUT", home, R"("text")", "text", "a"},
      {"a child below it by put", "PUT", home + "/x/y", "2", {{"x", {{"y", 2}}}}, "x"},
      {"a multi-path update with a delete",
       "PATCH",
       home,
       R"({"x/y": null, "z": [1, null, 3]})",
       {{"z", {1, nullptr, 3}}},
       "x"},
      {"sparse index keys",
       "PUT",
       home + "/z",
       R"({"0": "a", "5": "b"})",
       {{"z", {{"0", "a"}, {"5", "b"}}}},
       "z"},
  };
  for (const auto& c : steps) {
    auto r = send({c.method, db(c.path, me), c.body, {}, std::chrono::seconds(10)});
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    json whole = get(db(home, me)).parsed();
    EXPECT_EQ(whole, c.expected) << c.what;
    json part = whole.is_object() && whole.contains(c.probe) ? whole[c.probe] : json();
    EXPECT_EQ(get(db(home + "/" + c.probe, me)).parsed(), part) << c.what << ", read alone";
  }
}

}  // namespace
}  // namespace servertest
