// The room service's timed rules against the real server, with its periods
// shortened: jumps and drops once a heartbeat lags, idle turns passed by the
// service, viewers that stop polling, confirmations that run out, Fives
// rounds dealt by the service, follow-up rooms it opens, rooms that expire.
#include <fstream>

#include "fixture.h"

namespace servertest {
namespace {

class TimedRoomsTest : public ServerTest {
 protected:
  std::vector<std::string> serverArgs() override {
    return {"--room-periods",
            "viewerGone=1500,confirmations=1500,adminConfirmation=1500,jumpTurn=600,"
            "dropPlayer=1200,idleTurn=2500,followUp=800,finishedRoom=1500,abandonedRoom=60000,"
            "emptyRoom=1500,tick=100"};
  }
  Response call(const std::string& fn, const Account& who, json fields = json::object()) {
    json body = {{"token", who.idToken}};
    for (auto& [k, v] : fields.items()) body[k] = v;
    return post(base() + "/functions/" + fn, body.dump(), {"Content-Type: application/json"});
  }
  std::string create(const Account& who, int rules, int maxPlayers) {
    auto r = call("onlineRoom_create", who,
                  {{"name", "Timed"},
                   {"private_", 0},
                   {"matchInitData", {{"rules", rules}, {"maxPlayers", maxPlayers}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.parsed().value("roomID", "");
  }
  json viewer(const Account& who, const std::string& id) {
    return call("onlineRoom_viewer", who, {{"roomID", id}}).parsed();
  }
  std::string path(const std::string& id) const { return "Matchmaking/GameRooms/" + id; }
  json record(const std::string& id, const Account& who) { return get(db(path(id), who)).parsed(); }
  long beat(const Account& who, const std::string& id) {
    return put(db(path(id) + "/players/" + who.uid, who), R"({".sv": "timestamp"})").status;
  }
  std::string startMatch(const std::vector<const Account*>& players) {
    std::string id = create(*players[0], 0, int(players.size()));
    json list = json::array(),
         init = {
             {"order", json::array()}, {"data", json::object()}, {"matchInitData", {{"rules", 0}}}};
    const char* sets[4][7] = {{"00", "01", "02", "03", "04", "05", "06"},
                              {"11", "12", "13", "14", "15", "16", "22"},
                              {"23", "24", "25", "26", "33", "34", "35"},
                              {"36", "44", "45", "46", "55", "56", "66"}};
    for (std::size_t i = 0; i < players.size(); ++i) {
      viewer(*players[i], id);
      list.push_back(players[i]->uid);
      init["order"].push_back(players[i]->uid);
      init["data"][players[i]->uid] = {
          {"hand", json(std::vector<std::string>(sets[i], sets[i] + 7))}, {"points", 0}};
    }
    init["playerTurn"] = players[0]->uid;
    EXPECT_EQ(
        call("onlineRoom_startRequest", *players[0], {{"roomID", id}, {"playerList", list}}).status,
        200);
    for (std::size_t i = 1; i < players.size(); ++i)
      EXPECT_EQ(call("onlineRoom_confirmation", *players[i], {{"roomID", id}, {"confirmation", 1}})
                    .status,
                200);
    auto r = call("onlineRoom_start", *players[0], {{"roomID", id}, {"initData", init}});
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }
  // Restarts the server after writing `value` at `at` as the service would.
  void restartWith(const std::string& at, const json& value) {
    server->stop();
    std::filesystem::path file = data.path() / "import.json";
    std::ofstream(file) << value.dump();
    auto r = runServerCommand({"--import", at, file.string(), "--data", data.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> args = serverArgs();
    server = std::make_unique<ServerProcess>(data.path(), args);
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
  EXPECT_EQ(get(db(path(id), *seats[h])).status, 401)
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
  std::string id = create(a, 0, 3);
  viewer(b, id);
  ASSERT_EQ(
      call("onlineRoom_startRequest", a, {{"roomID", id}, {"playerList", {a.uid, b.uid}}}).status,
      200);
  // Both poll; nobody confirms: back to waiting.
  ASSERT_TRUE(eventually([&] {
    viewer(b, id);
    return viewer(a, id)["onlineRoom"]["status"] == "waiting";
  }));
  // b stops polling and leaves the room; then a too, and the room is gone.
  ASSERT_TRUE(eventually([&] { return !viewer(a, id)["onlineRoom"]["viewers"].contains(b.uid); }));
  ASSERT_TRUE(eventually([&] {
    return call("onlineRoom_search", b, {{"CodeOrName", id}}).parsed()["list"].empty();
  })) << "the empty room was not removed";
  EXPECT_EQ(viewer(a, id)["error"], "not_exists");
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
  restartWith(path(id), {{"status", "playing"},
                         {"name", "Fives"},
                         {"matchInitData", {{"rules", 2}, {"maxPlayers", 2}}},
                         {"viewers", {{a.uid, 1}, {b.uid, 1}}},
                         {"players", {{a.uid, 9999999999999}, {b.uid, 9999999999999}}},
                         {"boneyard", {"00"}},
                         {"data", doc}});
  EventStream s(db(path(id) + "/data", b), {"Accept: text/event-stream"});
  ASSERT_TRUE(s.next());
  json move = doc;
  move["data"][a.uid]["hand"] = json::array();
  move["data"]["match"]["R"] = "56";
  move["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", "56"}, {"draw", 0}, {"points", 0}};
  move["playerTurn"] = b.uid;
  move["timestamp"] = {{".sv", "timestamp"}};
  auto r = put(db(path(id) + "/data", a), move.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // b's stream sees the move, then the service's deal of the next round.
  json dealt;
  ASSERT_TRUE(eventually([&] {
    if (!s.next(std::chrono::milliseconds(200))) return false;
    dealt = get(db(path(id) + "/data", b)).parsed();
    return !dealt["data"].contains("lastMove");
  })) << "no new round was dealt";
  EXPECT_EQ(dealt["playerTurn"], a.uid) << "the round's winner opens";
  EXPECT_EQ(dealt["data"][a.uid]["points"], 30);
  EXPECT_EQ(dealt["data"][b.uid]["points"], 35);
  EXPECT_EQ(dealt["data"][a.uid]["hand"].size(), 7u);
  EXPECT_FALSE(dealt["data"].contains("match"));
  EXPECT_EQ(get(db(path(id) + "/boneyard", b)).parsed().size(), 14u);
}

TEST_F(TimedRoomsTest, TheServiceOpensTheFollowUpRoomWhenTheWinnerDoesNot) {
  Account a = newAccount(), b = newAccount();
  json finished = {{"order", {a.uid, b.uid}},
                   {"data",
                    {{a.uid, {{"points", 0}}},
                     {b.uid, {{"hand", {"66"}}, {"points", 0}}},
                     {"match", {{"0", "25"}, {"L", "2"}, {"R", "5"}}}}},
                   {"matchInitData", {{"rules", 0}}},
                   {"playerTurn", b.uid},
                   {"timestamp", 1700000000000}};
  std::string id = "DONE22";
  restartWith(path(id), {{"status", "playing"},
                         {"name", "Over"},
                         {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}},
                         {"players", {{a.uid, 9999999999999}, {b.uid, 9999999999999}}},
                         {"data", finished}});
  json pointer;
  ASSERT_TRUE(eventually([&] {
    pointer = get(db(path(id) + "/data", a)).parsed();
    return pointer.contains("newRoomID");
  })) << pointer.dump();
  std::string next = pointer["newRoomID"];
  json joined = viewer(a, next);
  ASSERT_TRUE(joined.contains("onlineRoom")) << joined.dump();
  EXPECT_EQ(joined["onlineRoom"]["admin"]["uid"], a.uid) << "the first to arrive leads it";
  EXPECT_EQ(joined["onlineRoom"]["status"], "waiting");
  EXPECT_EQ(joined["onlineRoom"]["matchInitData"]["rules"], 0);
  // The finished room goes once it has served its turn.
  ASSERT_TRUE(eventually([&] { return get(db(path(id), a)).status == 401; }));
}

}  // namespace
}  // namespace servertest
