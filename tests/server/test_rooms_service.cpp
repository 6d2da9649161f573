// The room service against the real server: every function's main path and
// refusals, the status machine, the service's own deal, and what hostile
// clients try (forged and illegal writes, early jumps and drops, a start by
// someone else or with someone unconfirmed, stale deals, bad ids and texts).
#include <set>

#include "rooms_fixture.h"

namespace servertest {
namespace {

// Drives the room functions over HTTP as freshly made accounts and checks both the answers and
// what is then stored. Requests made with call() go through the service's functions, while get and
// put on a db() path go at the room's record directly, so the service's refusals and the
// database's own are tested apart. The room on the server is the state the steps share, so their
// order matters: viewers join, the admin asks for a start, the asked players confirm, and the
// admin starts. Refused steps are mostly followed by a read or a legal step that shows the room
// unharmed.
class RoomsTest : public RoomServiceTest {
 protected:
  // Reads through viewer(), the same request that lets an account into a waiting room, so pass an
  // account that is already inside; another one would take a place and change what the test
  // counts.
  json room(const std::string& id, const Account& who) { return viewer(who, id)["onlineRoom"]; }
  // Wants the HTTP status together with an error object that has a text status and message. The
  // is_object() test must stay ahead of the lookups, because indexing a JSON array or string by
  // key throws. Answers such as {"error": "full"} do not pass here, as their error is plain text;
  // those are compared directly.
  static bool isError(const Response& r, long status) {
    json b = r.parsed();
    return r.status == status && b.is_object() && b["error"].is_object() &&
           b["error"]["status"].is_string() && b["error"]["message"].is_string();
  }
};

TEST_F(RoomsTest, CreateFindAndList) {
  Account a = newAccount(), b = newAccount();
  std::string pub = create(a, {{"rules", 2}, {"maxPlayers", 3}}, false, "Анонимный");
  std::string priv = create(b, {{"rules", 1}, {"maxPlayers", 2}}, true, "Hidden");
  for (const auto& id : {pub, priv}) {
    ASSERT_EQ(id.size(), 6u);
    for (char c : id)
      EXPECT_NE(std::string("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c), std::string::npos);
  }
  auto all = call("onlineRoom_search", a, {{"CodeOrName", ""}}).parsed();
  ASSERT_TRUE(all["list"].is_object()) << all.dump();
  EXPECT_TRUE(all["list"].contains(pub));
  EXPECT_FALSE(all["list"].contains(priv)) << "private rooms are found only by their code";
  // The whole key set is compared, so a listing that also gave away, say, the admin or the hands
  // would fail, as would one that lost a field.
  std::set<std::string> keys;
  for (auto& [k, v] : all["list"][pub].items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"name", "viewers", "matchInitData", "status"}));
  EXPECT_EQ(all["list"][pub]["matchInitData"], json({{"rules", 2}, {"maxPlayers", 3}}));
  // Codes are found whatever their case. The cast to unsigned char is needed because std::tolower
  // is undefined for negative values.
  std::string lower = priv;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto byCode = call("onlineRoom_search", a, {{"CodeOrName", lower}}).parsed();
  EXPECT_TRUE(byCode["list"].contains(priv)) << byCode.dump();
  // The search text differs from the name in its first letter's case alone, and that letter is
  // Cyrillic, so no ASCII folding can make the two equal.
  auto byName = call("onlineRoom_search", b, {{"CodeOrName", "анонимный"}}).parsed();
  EXPECT_FALSE(byName["list"].contains(pub)) << "names match in ASCII case only";
  byName = call("onlineRoom_search", b, {{"CodeOrName", "Анонимный"}}).parsed();
  EXPECT_TRUE(byName["list"].contains(pub));
  // Even b, who made the private room, does not find it by its exact name.
  EXPECT_FALSE(
      call("onlineRoom_search", b, {{"CodeOrName", "Hidden"}}).parsed()["list"].contains(priv));
  // Newest first, in the order of the answer's text.
  std::string newer = create(b, {{"rules", 0}, {"maxPlayers", 4}});
  // Takes the raw body because a parsed JSON object sorts its keys and would lose the order. A
  // missing newer room gives npos, which fails the comparison too.
  std::string text = call("onlineRoom_search", a, {{"CodeOrName", ""}}).body;
  EXPECT_LT(text.find(newer), text.find(pub)) << text;
}

TEST_F(RoomsTest, BadRequestsAreClearErrors) {
  Account a = newAccount();
  std::string id = create(a);
  // Each row is one request by an account with a valid token, so the refusal comes from the fields
  // or the room's state. The rows use 400 for malformed values, 404 for an absent room, 403 for a
  // caller without the right and 409 for a request that does not fit the room's present state.
  struct Case {
    const char* what;
    std::string fn;
    json fields;
    long status;
  } cases[] = {
      {"empty name",
       "onlineRoom_create",
       {{"name", ""}, {"private_", 0}, {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}},
       400},
      {"long name",
       "onlineRoom_create",
       {{"name", std::string(33, 'n')},
        {"private_", 0},
        {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}},
       400},
      {"control in name",
       "onlineRoom_create",
       {{"name", "a\u0007b"},
        {"private_", 0},
        {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}},
       400},
      {"rules 3",
       "onlineRoom_create",
       {{"name", "n"}, {"private_", 0}, {"matchInitData", {{"rules", 3}, {"maxPlayers", 2}}}},
       400},
      {"5 players",
       "onlineRoom_create",
       {{"name", "n"}, {"private_", 0}, {"matchInitData", {{"rules", 0}, {"maxPlayers", 5}}}},
       400},
      {"private as text",
       "onlineRoom_create",
       {{"name", "n"}, {"private_", "yes"}, {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}},
       400},
      {"search with a line break", "onlineRoom_search", {{"CodeOrName", "a\nb"}}, 400},
      {"search too long", "onlineRoom_search", {{"CodeOrName", std::string(40, 's')}}, 400},
      {"search a number", "onlineRoom_search", {{"CodeOrName", 5}}, 400},
      {"room id too short", "onlineRoom_viewer", {{"roomID", "ABC"}}, 400},
      {"room id with 0", "onlineRoom_viewer", {{"roomID", "ABCDE0"}}, 400},
      {"room id a path", "onlineRoom_viewer", {{"roomID", "../../Users"}}, 400},
      {"room id a number", "onlineRoom_exit", {{"roomID", 123456}}, 400},
      {"no room id", "onlineRoom_startRequest", {{"playerList", {a.uid}}}, 400},
      {"no such room", "onlineRoom_exit", {{"roomID", "ZZZZZZ"}}, 404},
      {"jump in no match",
       "onlineRoom_game_jumpTurn",
       {{"roomID", id}, {"newPlayerTurn", a.uid}},
       403},
      {"confirm nothing asked",
       "onlineRoom_confirmation",
       {{"roomID", id}, {"confirmation", 1}},
       409},
      {"privacy as 2", "onlineRoom_setPrivate", {{"roomID", id}, {"private_", 2}}, 400},
  };
  for (const auto& c : cases) {
    auto r = call(c.fn, a, c.fields);
    EXPECT_TRUE(isError(r, c.status)) << c.what << ": " << r.status << " " << r.body;
  }
  // No token, or a body over 16 KiB.
  auto anon = post(base() + "/functions/onlineRoom_search", R"({"token": "", "CodeOrName": ""})",
                   {"Content-Type: application/json"});
  EXPECT_TRUE(isError(anon, 401)) << anon.body;
  // The pad alone is 17 * 1024 = 17408 bytes, over the 16384 allowed. The search text is one that
  // the listing test has answered, so the size is what gets refused.
  auto big =
      call("onlineRoom_search", a, {{"CodeOrName", ""}, {"pad", std::string(17 * 1024, 'x')}});
  EXPECT_TRUE(isError(big, 400)) << big.status;
  auto notJson =
      post(base() + "/functions/onlineRoom_create", "{nope", {"Content-Type: application/json"});
  // A body that cannot be parsed holds no token to judge, yet the answer is 400 and not the 401 of
  // an empty token.
  EXPECT_EQ(notJson.status, 400);
  // None of it changed the room.
  EXPECT_EQ(room(id, a)["viewers"].size(), 1u);
}

// The room made by create(a) holds two here: a and b fill it, and c is refused until a leaves.
TEST_F(RoomsTest, ViewersJoinLeaveAndTheAdminPassesOn) {
  Account a = newAccount(), b = newAccount(), c = newAccount();
  std::string id = create(a);
  json answer = viewer(b, id);
  EXPECT_EQ(answer["event"], "OnlineRoom_viewer");
  EXPECT_EQ(answer["roomID"], id);
  EXPECT_EQ(answer["onlineRoom"]["admin"]["uid"], a.uid);
  EXPECT_TRUE(answer["onlineRoom"]["viewers"].contains(b.uid));
  // Full: answered 200 with an error, and c is not let in.
  json full = viewer(c, id);
  EXPECT_EQ(full["error"], "full");
  EXPECT_FALSE(full.contains("onlineRoom"));
  EXPECT_FALSE(call("onlineRoom_search", c, {{"CodeOrName", ""}}).parsed()["list"].contains(id))
      << "a full room is not listed";
  // The admin leaves: b takes over, and c now finds a place.
  EXPECT_EQ(call("onlineRoom_exit", a, {{"roomID", id}}).status, 200);
  EXPECT_EQ(room(id, b)["admin"]["uid"], b.uid);
  EXPECT_FALSE(viewer(c, id).contains("error"));
  // c is inside the room by now, so this 403 is about not being the admin; b, who inherited the
  // role, may make the same change.
  EXPECT_EQ(call("onlineRoom_setPrivate", c, {{"roomID", id}, {"private_", 1}}).status, 403);
  EXPECT_EQ(call("onlineRoom_setPrivate", b, {{"roomID", id}, {"private_", 1}}).status, 200);
  EXPECT_TRUE(room(id, b).contains("private_"));
  // The admin leaves first and c second, so the room has to outlive another change of admin and go
  // when its last viewer does.
  EXPECT_EQ(call("onlineRoom_exit", b, {{"roomID", id}}).status, 200);
  EXPECT_EQ(call("onlineRoom_exit", c, {{"roomID", id}}).status, 200);
  EXPECT_EQ(viewer(a, id)["error"], "not_exists") << "the room left by everybody is gone";
}

// Walks one room through waiting, confirmations, back to waiting on a refusal, then confirmations,
// admin_confirmation and playing. Three accounts are present but two are asked to play, which
// leaves c as a viewer outside the match for the later checks.
TEST_F(RoomsTest, TheStatusMachineFromWaitingToPlaying) {
  Account a = newAccount(), b = newAccount(), c = newAccount();
  std::string id = create(a, {{"rules", 0}, {"maxPlayers", 3}});
  viewer(b, id);
  viewer(c, id);
  auto ask = [&](const Account& who, json list) {
    return call("onlineRoom_startRequest", who, {{"roomID", id}, {"playerList", list}});
  };
  EXPECT_TRUE(isError(ask(b, {a.uid, b.uid}), 403)) << "only the admin asks";
  EXPECT_TRUE(isError(ask(a, {b.uid, c.uid}), 400)) << "the admin must play";
  EXPECT_TRUE(isError(ask(a, {a.uid, "someone"}), 400)) << "only present viewers";
  ASSERT_EQ(ask(a, {a.uid, b.uid}).status, 200);
  EXPECT_EQ(room(id, a)["status"], "confirmations");
  // Asking counts as the admin's own consent, so a stands at 1 from the start and b's answer is
  // the one still awaited.
  EXPECT_EQ(room(id, a)["confirmed"], json({{a.uid, 1}, {b.uid, 0}}));
  // A refusal sends the room back to waiting.
  ASSERT_EQ(call("onlineRoom_confirmation", b, {{"roomID", id}, {"confirmation", 0}}).status, 200);
  EXPECT_EQ(room(id, a)["status"], "waiting");
  // The refusal ended the first request, so the admin has to ask again before b can confirm.
  ASSERT_EQ(ask(a, {a.uid, b.uid}).status, 200);
  auto start = [&](const Account& who, const json& init) {
    return call("onlineRoom_start", who, {{"roomID", id}, {"initData", init}});
  };
  EXPECT_TRUE(isError(start(a, deal({&a, &b})), 409)) << "b has not confirmed";
  EXPECT_TRUE(
      isError(call("onlineRoom_confirmation", c, {{"roomID", id}, {"confirmation", 1}}), 403))
      << "c was not asked";
  ASSERT_EQ(call("onlineRoom_confirmation", b, {{"roomID", id}, {"confirmation", 1}}).status, 200);
  EXPECT_EQ(room(id, a)["status"], "admin_confirmation");
  EXPECT_TRUE(isError(start(b, deal({&a, &b})), 403)) << "only the admin starts";
  // The deal for three is refused with 409 because it disagrees with the players who confirmed. A
  // deal that breaks the room's rules, here rules 2 in a room of rules 0, is a 400 instead.
  EXPECT_TRUE(isError(start(a, deal({&a, &b, &c})), 409)) << "a deal for other players";
  EXPECT_TRUE(isError(start(a, deal({&a, &b}, 2)), 400)) << "a deal for other rules";
  // Takes a deal for the right players and adds a last move, so that this trace of play is the one
  // thing wrong with it.
  json played = deal({&a, &b});
  played["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", ""}, {"draw", 0}, {"points", 0}};
  EXPECT_TRUE(isError(start(a, played), 400)) << "not a fresh deal";
  // Lists b before a, the reverse of the request's playerList, so the check of the stored order
  // can tell which of the two was followed. The start succeeds because the refusals above left the
  // room in admin_confirmation.
  json init = deal({&b, &a});
  auto r = start(a, init);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.parsed()["event"], "OnlineRoom_start");
  json rec = get(db(roomPath(id), a)).parsed();
  EXPECT_EQ(rec["status"], "playing");
  EXPECT_EQ(rec["data"]["order"], json({b.uid, a.uid})) << "the admin's order is kept";
  // A set drops duplicates, so reaching 28, the size of a double-six set, means no tile is missing
  // or dealt twice. With 14 tiles in the boneyard, the two hands must hold the other 14.
  std::set<std::string> seen;
  for (const auto* p : {&a, &b}) {
    EXPECT_TRUE(rec["players"].contains(p->uid));
    for (const auto& t : rec["data"]["data"][p->uid]["hand"]) seen.insert(t.get<std::string>());
  }
  for (const auto& t : rec["boneyard"]) seen.insert(t.get<std::string>());
  EXPECT_EQ(seen.size(), 28u) << "hands and boneyard hold the set once: " << rec.dump();
  EXPECT_EQ(rec["boneyard"].size(), 14u);
  // c stayed a viewer outside the match: no hands, no boneyard, and no new viewers come in.
  EXPECT_EQ(get(db(roomPath(id) + "/data", c)).status, 401);
  EXPECT_EQ(get(db(roomPath(id) + "/boneyard", c)).status, 401);
  EXPECT_FALSE(viewer(c, id)["onlineRoom"].contains("data"));
  Account d = newAccount();
  EXPECT_EQ(viewer(d, id)["error"], "playing");
}

// Takes a snapshot of the record, sends writes and calls that must be refused, and compares with
// the snapshot after each group. A refused write that still changed a part of the document would
// show up there.
TEST_F(RoomsTest, HostileWritesLeaveTheMatchAsItWas) {
  Account a = newAccount(), b = newAccount();
  std::string id = startMatch({&a, &b});
  json rec = get(db(roomPath(id), a)).parsed();
  json doc = rec["data"];
  const std::string holder = doc["playerTurn"];
  // Which of the two opens depends on the deal, so the roles are taken from playerTurn: mover
  // holds the turn and other does not.
  const Account& mover = holder == a.uid ? a : b;
  const Account& other = holder == a.uid ? b : a;
  // The one who does not hold the turn forges a move of the holder's.
  json forged = doc;
  // A tile is a text of two digits. Laying "56" on an empty table makes it the first tile, with
  // "5" open on the left and "6" on the right. The hand, table, last move and turn are all changed
  // to agree, so the sender is what is wrong with this write.
  std::string tile = forged["data"][holder]["hand"][0];
  forged["data"][holder]["hand"].erase(0);
  forged["data"]["match"] = {{"0", tile}, {"L", tile.substr(0, 1)}, {"R", tile.substr(1, 1)}};
  forged["data"]["lastMove"] = {
      {"player_uid", holder}, {"dominoe", tile}, {"draw", 0}, {"points", 0}};
  forged["playerTurn"] = other.uid;
  // A placeholder that the server replaces with its own time, so the client does not supply a
  // clock value.
  forged["timestamp"] = {{".sv", "timestamp"}};
  EXPECT_EQ(put(db(roomPath(id) + "/data", other), forged.dump()).status, 401);
  // The holder lays a tile it does not hold.
  json illegal = forged;
  // Comes from the other player's hand, so the holder cannot have it. The holder's own hand is put
  // back whole, and the write is sent by the mover, which leaves the tile as the cause of the
  // refusal.
  std::string foreign = doc["data"][other.uid]["hand"][0];
  illegal["data"][holder]["hand"] = doc["data"][holder]["hand"];
  illegal["data"]["match"] = {
      {"0", foreign}, {"L", foreign.substr(0, 1)}, {"R", foreign.substr(1, 1)}};
  illegal["data"]["lastMove"]["dominoe"] = foreign;
  EXPECT_EQ(put(db(roomPath(id) + "/data", mover), illegal.dump()).status, 401);
  // The holder draws though it may lay a tile, and out of the boneyard's order.
  json draw = doc;
  // Index 1 skips the tile at index 0, which is next in line. The last move reports one tile drawn
  // and none laid, in keeping with the hand that grew by one.
  draw["data"][holder]["hand"].push_back(rec["boneyard"][1]);
  draw["data"]["lastMove"] = {{"player_uid", holder}, {"dominoe", ""}, {"draw", 1}, {"points", 0}};
  draw["playerTurn"] = other.uid;
  draw["timestamp"] = {{".sv", "timestamp"}};
  EXPECT_EQ(put(db(roomPath(id) + "/data", mover), draw.dump()).status, 401);
  // Nor may anyone write the boneyard, the status or another's heartbeat.
  EXPECT_EQ(put(db(roomPath(id) + "/boneyard", mover), R"(["00"])").status, 401);
  EXPECT_EQ(put(db(roomPath(id) + "/status", mover), R"("waiting")").status, 401);
  // A player may write a heartbeat under its own uid, as beat() does; the same value under the
  // other's uid is refused.
  EXPECT_EQ(
      put(db(roomPath(id) + "/players/" + other.uid, mover), R"({".sv": "timestamp"})").status,
      401);
  EXPECT_EQ(get(db(roomPath(id) + "/data", a)).parsed(), doc);
  EXPECT_EQ(get(db(roomPath(id) + "/boneyard", a)).parsed(), rec["boneyard"]);
  // Jumps and drops before their time are conflicts and change nothing.
  EXPECT_EQ(beat(a, id), 200);
  EXPECT_EQ(beat(b, id), 200);
  // Both players have just beaten, so neither lags and there is no ground yet for a jump or a
  // drop.
  auto jump =
      call("onlineRoom_game_jumpTurn", other, {{"roomID", id}, {"newPlayerTurn", other.uid}});
  EXPECT_TRUE(isError(jump, 409)) << jump.body;
  auto drop = call("onlineRoom_game_dropPlayer", other, {{"roomID", id}, {"player", holder}});
  EXPECT_TRUE(isError(drop, 409)) << drop.body;
  Account stranger = newAccount();
  // An account outside the match is refused for who it is, with 403, before the heartbeat's age
  // comes into it.
  EXPECT_TRUE(isError(
      call("onlineRoom_game_dropPlayer", stranger, {{"roomID", id}, {"player", holder}}), 403));
  EXPECT_EQ(get(db(roomPath(id) + "/data", a)).parsed(), doc);
  EXPECT_EQ(get(db(roomPath(id) + "/players", a)).parsed().size(), 2u);
}

// Three players are seated, so that after the holder leaves there are still two for the turn to
// pass between.
TEST_F(RoomsTest, LeavingTheTablePassesTheTurnAndTheLastOneRemovesTheRoom) {
  Account a = newAccount(), b = newAccount(), c = newAccount();
  std::string id = startMatch({&a, &b, &c});
  json doc = get(db(roomPath(id) + "/data", a)).parsed();
  std::string holder = doc["playerTurn"];
  const Account* h = holder == a.uid ? &a : holder == b.uid ? &b : &c;
  ASSERT_EQ(call("onlineRoom_game_exit", *h, {{"roomID", id}}).status, 200);
  // Reads as someone still at the table, not as the player who has just left.
  json now = get(db(roomPath(id) + "/data", a.uid == holder ? b : a)).parsed();
  EXPECT_NE(now["playerTurn"], holder);
  // The turn's new holder starts with a new timestamp rather than with the time the old turn
  // began.
  EXPECT_NE(now["timestamp"], doc["timestamp"]);
  EXPECT_EQ(now["data"][holder], doc["data"][holder]) << "the seat keeps its hand";
  for (const Account* p : {&a, &b, &c})
    if (p != h) {
      // The room has to survive the first of these two exits, or the second would not be answered
      // with 200.
      EXPECT_EQ(call("onlineRoom_game_exit", *p, {{"roomID", id}}).status, 200);
    }
  EXPECT_EQ(viewer(a, id)["error"], "not_exists");
}

TEST_F(RoomsTest, ARestartKeepsTheMatchAndItsStreamsResume) {
  Account a = newAccount(), b = newAccount();
  std::string id = startMatch({&a, &b});
  json before = get(db(roomPath(id), a)).parsed();
  {
    EventStream s(db(roomPath(id), a), {"Accept: text/event-stream"});
    auto first = s.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dataJson()["data"]["data"], before["data"]);
    // Called without a room to seed, so the match must come back from what the server itself had
    // stored. The stream is still open at this point, which lets the next check see it end.
    restart();
    EXPECT_TRUE(s.waitEnded(std::chrono::seconds(10))) << "the old stream ends with the old server";
  }
  EventStream again(db(roomPath(id), b), {"Accept: text/event-stream"});
  auto first = again.next();
  ASSERT_TRUE(first) << "no first event after the restart";
  json rec = first->dataJson()["data"];
  // Compares the parts that should be identical and leaves out the players, whose values are
  // heartbeat times.
  EXPECT_EQ(rec["data"], before["data"]);
  EXPECT_EQ(rec["boneyard"], before["boneyard"]);
  EXPECT_EQ(rec["status"], "playing");
  // Heartbeats and the service go on where they were.
  EXPECT_EQ(beat(a, id), 200);
  auto beatEvent = again.next();
  ASSERT_TRUE(beatEvent);
  // The path is relative to the room the stream was opened on. As this is the first event after
  // the opening one, the restarted server sent b nothing else in between.
  EXPECT_EQ(beatEvent->dataJson()["path"], "/players/" + a.uid);
  // A 409 rather than a 404 or 403 shows that the restarted service still knows the room and a's
  // place in the match.
  EXPECT_TRUE(isError(
      call("onlineRoom_game_jumpTurn", a, {{"roomID", id}, {"newPlayerTurn", b.uid}}), 409));
}

}  // namespace
}  // namespace servertest
