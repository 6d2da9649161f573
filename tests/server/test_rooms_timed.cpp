// The room service's timed rules against the real server, with its periods
// shortened: jumps and drops once a heartbeat lags, idle turns passed by the
// service, viewers that stop polling, confirmations that run out, Fives
// rounds dealt by the service, follow-up rooms it opens, rooms that expire.
#include "rooms_fixture.h"

namespace servertest {
namespace {

class TimedRoomsTest : public RoomServiceTest {
 protected:
  std::vector<std::string> serverArgs() override {
    return {"--room-periods",
            "viewerGone=1500,confirmations=1500,adminConfirmation=1500,jumpTurn=600,"
            "dropPlayer=1200,idleTurn=2500,followUp=800,finishedRoom=1500,abandonedRoom=60000,"
            "emptyRoom=1500,tick=100"};
  }
  json record(const std::string& id, const Account& who) {
    return get(db(roomPath(id), who)).parsed();
  }
  // Room `id` at the end of a two-seat draw match that `a` won, both
  // players' heartbeats far ahead (a beat puts the server's time there).
  void putFinishedRoom(const std::string& id, const Account& a, const Account& b) {
    json finished = {{"order", {a.uid, b.uid}},
                     {"data",
                      {{a.uid, {{"points", 0}}},
                       {b.uid, {{"hand", {"66"}}, {"points", 0}}},
                       {"match", {{"0", "25"}, {"L", "2"}, {"R", "5"}}}}},
                     {"matchInitData", {{"rules", 0}}},
                     {"playerTurn", b.uid},
                     {"timestamp", 1700000000000}};
    restart(roomPath(id), {{"status", "playing"},
                           {"name", "Over"},
                           {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}},
                           {"players", {{a.uid, 9999999999999}, {b.uid, 9999999999999}}},
                           {"data", finished}});
  }
};

TEST_F(TimedRoomsTest, ASilentTurnHolderIsJumpedThenDropped) {
  Account a = newAccount(), b = newAccount(), c = newAccount();
  std::string id = startMatch({&a, &b, &c});
  json doc = record(id, a)["data"];
  std::string holder = doc["playerTurn"];
  std::vector<const Account*> seats;
  for (const auto& uid : doc["order"])
    for (const Account* p : {&a, &b, &c})
      if (p->uid == uid) seats.push_back(p);
  std::size_t h = 0;
  while (seats[h]->uid != holder) ++h;
  const Account& next = *seats[(h + 1) % 3];
  const Account& last = *seats[(h + 2) % 3];
  // The holder falls silent; the others beat and ask, as their clients do every 2 s.
  json after;
  ASSERT_TRUE(eventually([&] {
    beat(next, id);
    beat(last, id);
    auto r = call("onlineRoom_game_jumpTurn", last, {{"roomID", id}, {"newPlayerTurn", next.uid}});
    if (r.status == 409) return false;
    EXPECT_EQ(r.status, 200) << r.body;
    after = record(id, next)["data"];
    return true;
  })) << "the jump was never honoured";
  EXPECT_EQ(after["playerTurn"], next.uid);
  EXPECT_FALSE(after["data"].contains("lastMove"));
  // Asking again for the same case changes nothing more.
  auto again =
      call("onlineRoom_game_jumpTurn", next, {{"roomID", id}, {"newPlayerTurn", next.uid}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(record(id, next)["data"], after);
  ASSERT_TRUE(eventually([&] {
    beat(next, id);
    beat(last, id);
    return call("onlineRoom_game_dropPlayer", next, {{"roomID", id}, {"player", holder}}).status ==
           200;
  })) << "the drop was never honoured";
  json rec = record(id, next);
  EXPECT_FALSE(rec["players"].contains(holder));
  EXPECT_EQ(call("onlineRoom_game_dropPlayer", last, {{"roomID", id}, {"player", holder}}).status,
            409);
  EXPECT_EQ(get(db(roomPath(id), *seats[h])).status, 401)
      << "a dropped player no longer reads the room";
}

TEST_F(TimedRoomsTest, AnIdleTurnIsPassedByTheService) {
  Account a = newAccount(), b = newAccount();
  std::string id = startMatch({&a, &b});
  json doc = record(id, a)["data"];
  std::string holder = doc["playerTurn"];
  json now;
  ASSERT_TRUE(eventually([&] {
    beat(a, id);
    beat(b, id);
    now = record(id, a)["data"];
    return now["playerTurn"] != holder;
  })) << "the idle turn was never passed";
  EXPECT_EQ(now["data"][holder], doc["data"][holder]) << "hands stay as they were";
  EXPECT_GT(now["timestamp"].get<std::int64_t>(), doc["timestamp"].get<std::int64_t>());
}

TEST_F(TimedRoomsTest, WaitingRoomsForgetSilentViewersAndStaleConfirmations) {
  Account a = newAccount(), b = newAccount();
  std::string id = create(a, {{"rules", 0}, {"maxPlayers", 3}}, false, "Timed");
  viewer(b, id);
  ASSERT_EQ(
      call("onlineRoom_startRequest", a, {{"roomID", id}, {"playerList", {a.uid, b.uid}}}).status,
      200);
  // Both poll; nobody confirms: back to waiting.
  ASSERT_TRUE(eventually([&] {
    viewer(b, id, false);
    return viewer(a, id, false)["onlineRoom"]["status"] == "waiting";
  }));
  // b stops polling and leaves the room; then a too, and the room is gone.
  ASSERT_TRUE(
      eventually([&] { return !viewer(a, id, false)["onlineRoom"]["viewers"].contains(b.uid); }));
  ASSERT_TRUE(eventually([&] {
    return call("onlineRoom_search", b, {{"CodeOrName", id}}).parsed()["list"].empty();
  })) << "the empty room was not removed";
  EXPECT_EQ(viewer(a, id, false)["error"], "not_exists");
}

TEST_F(TimedRoomsTest, TheServiceDealsTheNextFivesRound) {
  Account a = newAccount(), b = newAccount();
  // a lays 56, the last tile of the hand; b is left with 33 and 03 (9 pips, 10 points).
  json doc = {{"order", {a.uid, b.uid}},
              {"data",
               {{a.uid, {{"hand", {"56"}}, {"points", 20}}},
                {b.uid, {{"hand", {"33", "03"}}, {"points", 35}}},
                {"match", {{"0", "25"}, {"L", "2"}, {"R", "5"}}}}},
              {"matchInitData", {{"rules", 2}}},
              {"playerTurn", a.uid},
              {"timestamp", 9999999999999}};  // never idle: the service must not pass it
  std::string id = "FIVES2";
  restart(roomPath(id), {{"status", "playing"},
                         {"name", "Fives"},
                         {"matchInitData", {{"rules", 2}, {"maxPlayers", 2}}},
                         {"viewers", {{a.uid, 1}, {b.uid, 1}}},
                         {"players", {{a.uid, 9999999999999}, {b.uid, 9999999999999}}},
                         {"boneyard", {"00"}},
                         {"data", doc}});
  EventStream s(db(roomPath(id) + "/data", b), {"Accept: text/event-stream"});
  ASSERT_TRUE(s.next());
  json move = doc;
  move["data"][a.uid]["hand"] = json::array();
  move["data"]["match"]["R"] = "56";
  move["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", "56"}, {"draw", 0}, {"points", 0}};
  move["playerTurn"] = b.uid;
  move["timestamp"] = {{".sv", "timestamp"}};
  auto r = put(db(roomPath(id) + "/data", a), move.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // b's stream sees the move, then the service's deal of the next round.
  json dealt;
  ASSERT_TRUE(eventually([&] {
    if (!s.next(std::chrono::milliseconds(200))) return false;
    dealt = get(db(roomPath(id) + "/data", b)).parsed();
    return !dealt["data"].contains("lastMove");
  })) << "no new round was dealt";
  EXPECT_EQ(dealt["playerTurn"], a.uid) << "the round's winner opens";
  EXPECT_EQ(dealt["data"][a.uid]["points"], 30);
  EXPECT_EQ(dealt["data"][b.uid]["points"], 35);
  EXPECT_EQ(dealt["data"][a.uid]["hand"].size(), 7u);
  EXPECT_FALSE(dealt["data"].contains("match"));
  EXPECT_EQ(get(db(roomPath(id) + "/boneyard", b)).parsed().size(), 14u);
}

TEST_F(TimedRoomsTest, TheServiceOpensTheFollowUpRoomWhenTheWinnerDoesNot) {
  Account a = newAccount(), b = newAccount();
  std::string id = "DONE22";
  putFinishedRoom(id, a, b);
  json pointer;
  ASSERT_TRUE(eventually([&] {
    pointer = get(db(roomPath(id) + "/data", a)).parsed();
    return pointer.contains("newRoomID");
  })) << pointer.dump();
  std::string next = pointer["newRoomID"];
  json joined = viewer(a, next);
  ASSERT_TRUE(joined.contains("onlineRoom")) << joined.dump();
  EXPECT_EQ(joined["onlineRoom"]["admin"]["uid"], a.uid) << "the first to arrive leads it";
  EXPECT_EQ(joined["onlineRoom"]["status"], "waiting");
  EXPECT_EQ(joined["onlineRoom"]["matchInitData"]["rules"], 0);
  // Once its players' heartbeats have stopped (the ones set here lie far
  // ahead; a beat puts the server's time in their place), the finished room goes.
  beat(a, id);
  beat(b, id);
  ASSERT_TRUE(eventually([&] { return get(db(roomPath(id), a)).status == 401; }));
}

// With the finished room's and the empty room's limits long enough that a
// test thread on a busy machine beats well within them.
class FollowUpRoomsTest : public TimedRoomsTest {
 protected:
  std::vector<std::string> serverArgs() override {
    return {"--room-periods",
            "viewerGone=1500,followUp=800,finishedRoom=3000,emptyRoom=3000,tick=100"};
  }
};

TEST_F(FollowUpRoomsTest, TheFollowUpRoomWaitsWhileASlowPlayerIsInTheFinishedRoom) {
  Account a = newAccount(), b = newAccount();
  std::string id = "SLWX22";
  putFinishedRoom(id, a, b);
  // Both on their winner popups, beating; the service opens the follow-up room.
  json pointer;
  ASSERT_TRUE(eventually([&] {
    beat(a, id);
    beat(b, id);
    pointer = get(db(roomPath(id) + "/data", a)).parsed();
    return pointer.contains("newRoomID");
  })) << pointer.dump();
  const std::string next = pointer["newRoomID"];
  // a moves on at once and leaves again; b stays on its winner popup, its
  // heartbeat going on, for longer than both rooms' limits together.
  ASSERT_TRUE(viewer(a, next).contains("onlineRoom"));
  ASSERT_EQ(call("onlineRoom_game_exit", a, {{"roomID", id}}).status, 200);
  ASSERT_EQ(call("onlineRoom_exit", a, {{"roomID", next}}).status, 200);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * 3000);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(beat(b, id), 200) << "the finished room went while b was in it";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(get(db(roomPath(id) + "/data", b)).parsed()["newRoomID"], next)
      << "b still reads where the match went on";
  // b follows: out of the finished room, which goes with it, into the follow-up room.
  ASSERT_EQ(call("onlineRoom_game_exit", b, {{"roomID", id}}).status, 200);
  json there = viewer(b, next);
  EXPECT_FALSE(there.contains("error")) << there.dump();
  EXPECT_EQ(there["onlineRoom"]["admin"]["uid"], b.uid);
  EXPECT_EQ(get(db(roomPath(id), b)).status, 401) << "nobody is left in the finished room";
  // b goes too: nobody is in the follow-up room or coming to it, and it goes.
  ASSERT_EQ(call("onlineRoom_exit", b, {{"roomID", next}}).status, 200);
  ASSERT_TRUE(eventually([&] {
    return call("onlineRoom_search", b, {{"CodeOrName", next}}).parsed()["list"].empty();
  })) << "the follow-up room nobody comes to was not removed";
}

}  // namespace
}  // namespace servertest
