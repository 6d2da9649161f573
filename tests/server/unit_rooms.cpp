// The room service's rules as plain functions: codes, field checks, the
// status machine, the deal and the timed rules, on a clock the test sets.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "rules/game_doc.h"
#include "rules/turns.h"
#include "server/db/room_moves.h"
#include "server/rooms/room.h"
#include "server/rooms/room_code.h"
#include "server/rooms/room_deal.h"
#include "server/rooms/room_fields.h"
#include "server/rooms/room_periods.h"

namespace server::rooms {
namespace {

// Codes are random, so 200 of them are drawn and checked for length, alphabet and round trip
// instead of against fixed values.
TEST(RoomCode, CodesUseTheAlphabetAndMatchInAnyCase) {
  for (int i = 0; i < 200; ++i) {
    std::string c = newRoomCode();
    ASSERT_EQ(c.size(), kRoomCodeLength);
    for (char ch : c) EXPECT_NE(kRoomCodeAlphabet.find(ch), std::string_view::npos) << c;
    // A fresh code must come back unchanged: the form newRoomCode gives is already the one that
    // roomCodeOf brings typed text to.
    EXPECT_EQ(roomCodeOf(c), c);
  }
  struct Case {
    const char* text;
    // The code in upper case, or nullopt when the text is refused. ABCDE0, ABCDEO, ABCDE1 and
    // ABCDEI have the right length, so only the alphabet, which leaves out 0, O, 1 and I, can turn
    // them down; the same goes for the slash and the line break.
    std::optional<std::string> code;
  } cases[] = {
      {"abc234", "ABC234"},      {"XyZ789", "XYZ789"},      {"ABC23", std::nullopt},
      {"ABC2345", std::nullopt}, {"ABCDE0", std::nullopt},  {"ABCDEO", std::nullopt},
      {"ABCDE1", std::nullopt},  {"ABCDEI", std::nullopt},  {"AB/C23", std::nullopt},
      {"", std::nullopt},        {"ABC\n23", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(roomCodeOf(c.text), c.code) << c.text;
}

TEST(RoomFields, TextsAreCheckedByLengthAndCharacters) {
  struct Case {
    json value;
    // Lets "" through and nothing else: null is refused even with it set, since it is not a text.
    bool allowEmpty;
    bool ok;
  } cases[] = {
      {"Анонимный", false, true},
      {std::string(32, 'x'), false, true},
      {std::string(33, 'x'), false, false},
      {"Ж" + std::string(31, 'a'), false, true},  // characters, not bytes
      {"", false, false},
      {"", true, true},
      {"   ", false, false},
      {"a\nb", false, false},
      {"a\tb", false, false},
      {std::string("a\x7f"), false, false},
      {"a\u0085b", false, false},
      {std::string("\xc3\x28"), false, false},      // broken UTF-8
      {std::string("\xc0\xaf"), false, false},      // an overlong '/'
      {std::string("\xed\xa0\x80"), false, false},  // a surrogate
      {42, false, false},
      {nullptr, true, false},
  };
  // textProblem answers with the complaint, so an empty result means the value is good. The limit
  // counts characters: "Ж" and 31 letters are 33 bytes but 32 characters and pass, while 33
  // letters fail.
  for (const auto& c : cases)
    EXPECT_EQ(textProblem(c.value, "name", kMaxNameChars, c.allowEmpty).empty(), c.ok)
        << c.value.dump();
}

TEST(RoomFields, MatchInitDataTruthValuesAndPlayerLists) {
  struct Case {
    json value;
    // Both keys must be there as whole numbers, with rules from 0 to 2 and maxPlayers from 2 to 4.
    // An extra key is refused too, not ignored.
    bool ok;
  } inits[] = {
      {{{"rules", 0}, {"maxPlayers", 2}}, true},
      {{{"rules", 2}, {"maxPlayers", 4}}, true},
      {{{"rules", 3}, {"maxPlayers", 4}}, false},
      {{{"rules", 1}, {"maxPlayers", 5}}, false},
      {{{"rules", 1}, {"maxPlayers", 1}}, false},
      {{{"rules", 1.5}, {"maxPlayers", 2}}, false},
      {{{"rules", "1"}, {"maxPlayers", 2}}, false},
      {{{"rules", 1}}, false},
      {{{"rules", 1}, {"maxPlayers", 2}, {"x", 1}}, false},
      {json::array(), false},
  };
  for (const auto& c : inits)
    EXPECT_EQ(matchInitOf(c.value, nullptr).has_value(), c.ok) << c.value.dump();
  // A truth value may come as a number or as a JSON boolean, but 2 and "1" give nullopt instead of
  // being read as true.
  EXPECT_EQ(truthValue(1), true);
  EXPECT_EQ(truthValue(false), false);
  EXPECT_EQ(truthValue(2), std::nullopt);
  EXPECT_EQ(truthValue("1"), std::nullopt);
  EXPECT_TRUE(uidListOf(json{"a", "b"}, nullptr));
  // A uid named twice spoils the whole list, as does one entry that is no text or holds a slash.
  EXPECT_FALSE(uidListOf(json{"a", "a"}, nullptr));
  EXPECT_FALSE(uidListOf(json{"a", 3}, nullptr));
  EXPECT_FALSE(uidListOf(json{"a/b"}, nullptr));
  EXPECT_FALSE(uidListOf(json("a"), nullptr));
}

TEST(RoomPeriodsText, NamedPeriodsOverTheDefaults) {
  auto p = parseRoomPeriods("jumpTurn=1000,tick=50", nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->jumpTurn, 1000);
  EXPECT_EQ(p->tick, 50);
  EXPECT_EQ(p->dropPlayer, 20000);
  for (const char* bad : {"jump=1", "jumpTurn", "jumpTurn=0", "jumpTurn=x", "tick=1,"}) {
    std::string why;
    EXPECT_FALSE(parseRoomPeriods(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  EXPECT_TRUE(parseRoomPeriods("", nullptr));
  EXPECT_EQ(parseRoomPeriods("moveTime=5000", nullptr)->moveTime, 5000);
}

TEST(RoomMoveTimeOut, APlayersOwnPassOnTimeOutWaitsForTheRoomsPeriod) {
  rules::Rng r(5);
  json current = rules::toJson(*rules::Dominoes_init(rules::Variant::Block, {"A", "B"}, r));
  current["timestamp"] = 1'000'000;
  const std::string holder = current["playerTurn"];
  json pass = current;
  pass["playerTurn"] = holder == "A" ? "B" : "A";
  db::RoomMoveContext c;
  c.present = {"A", "B"};
  for (std::int64_t period : {db::kMoveTimeOutMs, std::int64_t(5000)}) {
    c.moveTimeOutMs = period;
    c.nowMs = 1'000'000 + period - 1;
    pass["timestamp"] = c.nowMs;
    EXPECT_NE(db::roomDocumentProblem(current, pass, holder, c), "") << period << ": too soon";
    c.nowMs += 1;
    pass["timestamp"] = c.nowMs;
    EXPECT_EQ(db::roomDocumentProblem(current, pass, holder, c), "") << period;
  }
}

// A room of a clock and players A (admin), B and C.
class RoomRules : public ::testing::Test {
 protected:
  // The context takes the clock as it stands at this call, so make a new one after moving `now`.
  // The generator is shared by pointer, so successive calls go on along one random sequence.
  Context as(const std::string& uid) {
    Context c;
    c.caller = uid;
    c.now = now;
    c.rng = &rng;
    return c;
  }
  // Joining is just a first poll of the room. A room that is full or playing says so by "error" in
  // an answer that is not a refusal, so both have to be checked.
  void join(const std::string& uid) {
    auto o = roomViewer(room, "ABCDEF", as(uid));
    ASSERT_FALSE(o.refusal);
    ASSERT_FALSE(o.answer.contains("error")) << o.answer.dump();
  }
  // An outcome without a refusal counts as 200, which lets the tests compare one number.
  unsigned status(const Outcome& o) { return o.refusal ? o.refusal->status : 200; }
  // A fresh deal as the admin's client makes it.
  json initFor(std::vector<std::string> order) {
    // A fixed seed: the same order of players gives the same deal each time.
    rules::Rng r(7);
    auto d = rules::Dominoes_init(rules::Variant::Draw, std::move(order), r);
    return rules::toJson(*d);
  }
  // Takes the room from waiting to playing by the calls the clients would make. The list must hold
  // A, the admin, and the others must have joined before.
  void startWith(std::vector<std::string> players) {
    ASSERT_EQ(status(roomStartRequest(room, as("A"), json(players))), 200u);
    for (const auto& uid : players)
      if (uid != "A") {
        // The admin is not asked, having made the request. The last of the others to say yes moves
        // the room on to admin_confirmation.
        ASSERT_EQ(status(roomConfirmation(room, as(uid), 1)), 200u);
      }
    ASSERT_EQ(room["status"], "admin_confirmation");
    ASSERT_EQ(status(roomStart(room, as("A"), initFor(players))), 200u);
  }

  // The test's clock in milliseconds. It moves only when a test adds to it, so a limit can be
  // tried to the millisecond.
  std::int64_t now = 1'000'000;
  rules::Rng rng{11};
  // Must stay below `now`, which it reads: members are initialized in the order of their
  // declaration. A is in the room from the start and takes one of its three places.
  json room = newRoom("A's room", false, MatchInit{rules::Variant::Draw, 3}, "A", now);
};

TEST_F(RoomRules, ViewersJoinUntilTheRoomIsFull) {
  join("B");
  join("C");
  // A, B and C fill the three places. The refusal must not leave D among the viewers either.
  EXPECT_EQ(roomViewer(room, "ABCDEF", as("D")).answer["error"], "full");
  EXPECT_FALSE(room["viewers"].contains("D"));
  // A known viewer is renewed, never refused.
  now += 500;
  join("C");
  EXPECT_EQ(room["viewers"]["C"], now);
}

TEST_F(RoomRules, TheStatusMachineAndItsRefusals) {
  join("B");
  join("C");
  struct Case {
    const char* what;
    std::string who;
    json list;
    // 403 is for a caller without the right, 400 for a list that cannot be played with, and 409
    // further down for a call that comes in the wrong state.
    unsigned status;
  } requests[] = {
      {"not the admin", "B", {"A", "B"}, 403},       {"the admin left out", "A", {"B", "C"}, 400},
      {"a stranger", "A", {"A", "X"}, 400},          {"alone", "A", {"A"}, 400},
      {"twice the same", "A", {"A", "B", "B"}, 400}, {"not a list", "A", "A,B", 400},
  };
  for (const auto& c : requests) {
    // The whole room is compared with this copy, so a refused request may not leave even a partial
    // change behind.
    json before = room;
    EXPECT_EQ(status(roomStartRequest(room, as(c.who), c.list)), c.status) << c.what;
    EXPECT_EQ(room, before) << c.what;
  }
  EXPECT_EQ(status(roomConfirmation(room, as("B"), 1)), 409u) << "nothing asked yet";
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  EXPECT_EQ(room["status"], "confirmations");
  // The same request that has just succeeded is now a conflict, because the room is no longer
  // waiting.
  EXPECT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 409u);
  EXPECT_EQ(status(roomConfirmation(room, as("C"), 1)), 403u) << "C was not asked";
  // B was asked, so it is the value 7 that is refused: an answer has to be a truth value.
  EXPECT_EQ(status(roomConfirmation(room, as("B"), 7)), 400u);
  EXPECT_EQ(status(roomStart(room, as("A"), initFor({"A", "B"}))), 409u) << "B has not confirmed";
  ASSERT_EQ(status(roomConfirmation(room, as("B"), 1)), 200u);
  // B was the only one asked, so a single yes completes the confirmations.
  EXPECT_EQ(room["status"], "admin_confirmation");
  EXPECT_EQ(status(roomStart(room, as("B"), initFor({"A", "B"}))), 403u);
  // Well formed, but for three players where two were asked and confirmed, hence 409 and not 400.
  EXPECT_EQ(status(roomStart(room, as("A"), initFor({"A", "B", "C"}))), 409u) << "a stale deal";
  json played = initFor({"A", "B"});
  // Puts a tile of A's hand on the table with both ends pointing at it, so the deal looks like a
  // game already under way.
  played["data"]["match"] = {{"0", played["data"]["A"]["hand"][0]}, {"L", "0"}, {"R", "0"}};
  EXPECT_EQ(status(roomStart(room, as("A"), played)), 400u) << "not fresh";
  EXPECT_EQ(status(roomStart(room, as("A"), json{{"order", "A"}})), 400u);
  // A refusal in admin_confirmation (the admin's failed start) goes back to waiting.
  ASSERT_EQ(status(roomConfirmation(room, as("A"), 0)), 200u);
  EXPECT_EQ(room["status"], "waiting");
  // The answers given so far are dropped with the start, so a new request has to ask everyone
  // again.
  EXPECT_FALSE(room.contains("confirmed"));
}

TEST_F(RoomRules, StartDealsItselfKeepingOrderAndRules) {
  join("B");
  // The order is B, A here but A, B in the request below, which shows that the seating comes from
  // this document.
  json init = initFor({"B", "A"});
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  ASSERT_EQ(status(roomConfirmation(room, as("B"), 1)), 200u);
  ASSERT_EQ(status(roomStart(room, as("A"), init)), 200u);
  EXPECT_EQ(room["status"], "playing");
  // Each player's last heartbeat, which starts at the moment of the start.
  EXPECT_EQ(room["players"], json({{"A", now}, {"B", now}}));
  auto doc = rules::parseGameDoc(room["data"]);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(room["data"]["order"], init["order"]);
  EXPECT_EQ(room["data"]["timestamp"], now);
  rules::Table t = rules::Dominoes_read(*doc);
  // The opener has to follow from the hands in the room's own document, as these decide who may
  // begin.
  EXPECT_EQ(t.playerTurn, rules::Dominoes_firstPlayerTurn(t));
  auto bone = rules::parseTileList(room["boneyard"]);
  ASSERT_TRUE(bone);
  // Two hands of 7 leave 14 of the 28 tiles.
  EXPECT_EQ(bone->size(), 14u);
  // Hands and boneyard are joined into one set, which must come out as the full 28 with no tile
  // lost.
  rules::TileMask all = t.handsMask();
  for (auto tile : *bone) all |= rules::maskOf(tile);
  EXPECT_EQ(all, rules::kFullSet);
  EXPECT_EQ(doc->table.seats[0].hand.size(), 7);
  // The started room turns new viewers away.
  EXPECT_EQ(roomViewer(room, "ABCDEF", as("C")).answer["error"], "playing");
  // Non-players are never shown hands or the boneyard.
  json seen = roomSeenBy(room, "C");
  EXPECT_FALSE(seen.contains("data"));
  EXPECT_FALSE(seen.contains("boneyard"));
  // A player does get the boneyard, so its absence for C comes from C not playing.
  EXPECT_TRUE(roomSeenBy(room, "B").contains("boneyard"));
}

TEST_F(RoomRules, LeavingHandsTheRoomOnAndCallsOffAStart) {
  // The joins are set 10 ms apart so that "earliest" has one answer when A leaves.
  now += 10;
  join("B");
  now += 10;
  join("C");
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  ASSERT_EQ(status(roomExit(room, as("A"))), 200u);
  EXPECT_EQ(room["admin"]["uid"], "B") << "the earliest to join after A";
  // A was part of the start that was being confirmed, so leaving calls it off.
  EXPECT_EQ(room["status"], "waiting");
  ASSERT_EQ(status(roomExit(room, as("B"))), 200u);
  EXPECT_EQ(room["admin"]["uid"], "C");
  ASSERT_EQ(status(roomExit(room, as("C"))), 200u);
  // A null room is how these functions say that the room is to be removed.
  EXPECT_TRUE(room.is_null()) << "nobody left";
}

TEST_F(RoomRules, TimedRulesOfTheWaitingRoom) {
  RoomPeriods p;
  join("B");
  join("C");
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B", "C"})), 200u);
  // Moves the clock in steps of at most 2 s with everyone polling at each step, so no viewer is
  // dropped as gone while another period is under test. The last step is cut to land exactly on
  // `until`.
  auto pollAll = [&](std::int64_t until) {
    while (now < until) {
      now = std::min(until, now + 2000);
      for (const char* uid : {"A", "B", "C"}) roomViewer(room, "ABCDEF", as(uid));
      roomTick(room, as(""));
    }
  };
  // The period has to be exceeded: at exactly `confirmations` the room still waits for answers,
  // and 1 ms later it gives up.
  pollAll(now + p.confirmations);
  EXPECT_EQ(room["status"], "confirmations") << "not yet";
  pollAll(now + 1);
  EXPECT_EQ(room["status"], "waiting");
  // The same for the admin's own confirmation.
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  ASSERT_EQ(status(roomConfirmation(room, as("B"), 1)), 200u);
  pollAll(now + p.adminConfirmation);
  EXPECT_EQ(room["status"], "admin_confirmation") << "not yet";
  pollAll(now + 1);
  EXPECT_EQ(room["status"], "waiting");
  // C stops polling: gone once unseen for longer than the period.
  now += p.viewerGone / 2;
  roomViewer(room, "ABCDEF", as("A"));
  roomViewer(room, "ABCDEF", as("B"));
  // Two halves and 1 ms have passed since C's last poll, but only one half and 1 ms since those of
  // A and B.
  now += p.viewerGone / 2 + 1;
  roomTick(room, as(""));
  EXPECT_FALSE(room["viewers"].contains("C"));
  EXPECT_TRUE(room["viewers"].contains("B"));
  now += p.viewerGone + 1;
  roomTick(room, as(""));
  EXPECT_TRUE(room.is_null());
}

TEST_F(RoomRules, JumpAndDropOnlyOnTheServersHeartbeatTimes) {
  join("B");
  join("C");
  startWith({"A", "B", "C"});
  RoomPeriods p;
  std::string holder = room["data"]["playerTurn"];
  auto doc = rules::parseGameDoc(room["data"]);
  // Who opens depends on the deal, so the players are named by their seats after the holder. With
  // the holder in seat 2, `next` is in seat 0 and `other` in seat 1.
  int h = doc->table.seatOf(holder);
  std::string next = doc->table.seats[std::size_t((h + 1) % 3)].uid;
  std::string other = doc->table.seats[std::size_t((h + 2) % 3)].uid;
  // Everyone beat at `now`; the holder stops.
  now += p.jumpTurn;
  // Heartbeats are written straight into the room. The holder's stays at the time of the start and
  // so grows old alone.
  room["players"][next] = now;
  room["players"][other] = now;
  EXPECT_EQ(status(gameJumpTurn(room, as(next), next)), 409u) << "not more than 10 s";
  now += 1;
  EXPECT_EQ(status(gameJumpTurn(room, as("X"), next)), 403u) << "not a player";
  // The turn may only go to the seat after the holder's, whoever asks.
  EXPECT_EQ(status(gameJumpTurn(room, as(next), other)), 409u) << "not the successor";
  EXPECT_EQ(status(gameDropPlayer(room, as(next), holder)), 409u) << "drop needs 20 s";
  // Planted so that the jump has a last move to clear away.
  room["data"]["data"]["lastMove"] = {
      {"player_uid", holder}, {"dominoe", ""}, {"draw", 0}, {"points", 0}};
  ASSERT_EQ(status(gameJumpTurn(room, as(next), next)), 200u);
  EXPECT_EQ(room["data"]["playerTurn"], next);
  EXPECT_EQ(room["data"]["timestamp"], now);
  EXPECT_FALSE(room["data"]["data"].contains("lastMove"));
  json after = room;
  // `next` now holds the turn and is no longer the successor, so a second client sending the same
  // jump changes nothing.
  EXPECT_EQ(status(gameJumpTurn(room, as(other), next)), 409u) << "a repeat";
  EXPECT_EQ(room, after);
  // The holder had been silent for 10001 ms; 10000 more make 20001, just over the 20 s that a drop
  // needs.
  now += p.dropPlayer - p.jumpTurn;
  room["players"][next] = now;
  room["players"][other] = now;
  ASSERT_EQ(status(gameDropPlayer(room, as(next), holder)), 200u);
  EXPECT_FALSE(room["players"].contains(holder));
  EXPECT_EQ(status(gameDropPlayer(room, as(other), holder)), 409u) << "already dropped";
  // The next holder leaves the table: the turn goes on to the one left.
  ASSERT_EQ(status(gameExit(room, as(next))), 200u);
  // The seat after `next` is that of `other`, and the dropped player does not get the turn back.
  EXPECT_EQ(room["data"]["playerTurn"], other);
  ASSERT_EQ(status(gameExit(room, as(other))), 200u);
  EXPECT_TRUE(room.is_null()) << "the last player left";
}

TEST_F(RoomRules, AnIdleTurnIsPassedAndAFinishedFivesRoundDealtAgain) {
  // Replaces the fixture's room by one for two players under the fives rules.
  room = newRoom("r", false, MatchInit{rules::Variant::Fives, 2}, "A", now);
  join("B");
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  ASSERT_EQ(status(roomConfirmation(room, as("B"), 1)), 200u);
  rules::Rng r(3);
  ASSERT_EQ(
      status(roomStart(room, as("A"),
                       rules::toJson(*rules::Dominoes_init(rules::Variant::Fives, {"A", "B"}, r)))),
      200u);
  RoomPeriods p;
  std::string holder = room["data"]["playerTurn"];
  now += p.idleTurn - 1;
  // Both heartbeats are fresh, so it can only be the age of the turn that passes it on.
  room["players"]["A"] = now;
  room["players"]["B"] = now;
  roomTick(room, as(""));
  EXPECT_EQ(room["data"]["playerTurn"], holder);
  // Here the limit itself is enough: the turn passes at exactly idleTurn, unlike a jump, which
  // needs more than its period.
  now += 1;
  roomTick(room, as(""));
  EXPECT_NE(room["data"]["playerTurn"], holder);
  // The new turn gets its full time, counted from now.
  EXPECT_EQ(room["data"]["timestamp"], now);
  // A round that has just ended: A emptied the hand, B holds 66.
  room["data"]["data"]["A"] = {{"points", 40}};
  room["data"]["data"]["B"] = {{"hand", {"66"}}, {"points", 25}};
  // Ends 2 and 5 fit the single tile on the table, and B's 66 fits neither.
  room["data"]["data"]["match"] = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  room["data"]["playerTurn"] = "B";
  roomTick(room, as(""));
  auto doc = rules::parseGameDoc(room["data"]);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(doc->table.empty());
  EXPECT_EQ(room["data"]["playerTurn"], "A") << "the round's winner opens";
  // B's 66 has 12 pips, which count as 10 in fives: 40 + 10 = 50. The loser's 25 stay as they are.
  EXPECT_EQ(room["data"]["data"]["A"]["points"], 50);
  EXPECT_EQ(room["data"]["data"]["B"]["points"], 25);
  EXPECT_EQ(room["boneyard"].size(), 14u);
}

TEST_F(RoomRules, AFinishedMatchGetsItsFollowUpAndExpires) {
  join("B");
  startWith({"A", "B"});
  RoomPeriods p;
  // A seat without a "hand" has played its last tile, so this match is over.
  room["data"]["data"]["A"] = {{"points", 0}};
  room["data"]["data"]["B"] = {{"hand", {"66"}}, {"points", 0}};
  room["data"]["data"]["match"] = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  room["data"]["playerTurn"] = "B";
  now += p.followUp;
  room["players"]["A"] = now;
  room["players"]["B"] = now;
  // At exactly followUp after the last timestamp nothing is asked for yet; 1 ms later it is.
  EXPECT_FALSE(roomTick(room, as("")).openFollowUp) << "B may still open it";
  now += 1;
  TickWork w = roomTick(room, as(""));
  // The tick only reports that a new room is wanted and who is to be its creator; the link is
  // written by writeFollowUp.
  EXPECT_TRUE(w.openFollowUp);
  EXPECT_EQ(w.creator, "B");
  ASSERT_TRUE(writeFollowUp(room, "NEWONE", now));
  // The link takes the place of the whole game document, hands included, and the timestamp starts
  // the wait for finishedRoom.
  EXPECT_EQ(room["data"], json({{"timestamp", now}, {"newRoomID", "NEWONE"}}));
  EXPECT_FALSE(writeFollowUp(room, "OTHER2", now)) << "only once";
  now += p.finishedRoom + 1;
  roomTick(room, as(""));
  EXPECT_TRUE(room.is_null());
}

TEST_F(RoomRules, AnAskingRoomSaysWhenItGoesBackAndWhy) {
  RoomPeriods p;
  struct Case {
    const char* name;
    std::function<void()> after;  // what happens once the start is asked for
    const char* back;
  } cases[] = {
      {"nobody answers",
       [&] {
         now += p.confirmations + 1;
         for (const char* uid : {"A", "B", "C"}) roomViewer(room, "ABCDEF", as(uid));
         roomTick(room, as(""));
       },
       "timeout"},
      {"a player refuses", [&] { roomConfirmation(room, as("B"), 0); }, "declined"},
      {"a player asked leaves", [&] { roomExit(room, as("C")); }, "left"},
  };
  for (const auto& c : cases) {
    room = newRoom("r", false, MatchInit{rules::Variant::Draw, 3}, "A", now);
    join("B");
    join("C");
    ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B", "C"})), 200u);
    EXPECT_EQ(room["statusUntil"], now + p.confirmations) << c.name;
    c.after();
    EXPECT_EQ(room["status"], "waiting") << c.name;
    EXPECT_EQ(room.value("back", ""), c.back) << c.name;
    EXPECT_FALSE(room.contains("statusUntil")) << c.name;
  }
  // A new start request forgets the last reason; the admin's own step has its own limit.
  join("C");
  ASSERT_EQ(status(roomStartRequest(room, as("A"), json{"A", "B"})), 200u);
  EXPECT_FALSE(room.contains("back"));
  ASSERT_EQ(status(roomConfirmation(room, as("B"), 1)), 200u);
  EXPECT_EQ(room["status"], "admin_confirmation");
  EXPECT_EQ(room["statusUntil"], now + p.adminConfirmation);
}

// A finished match (B still holds 66) with its follow-up pointer written.
class FinishedRoom : public RoomRules {
 protected:
  void SetUp() override {
    join("B");
    startWith({"A", "B"});
    room["data"]["data"]["A"] = {{"points", 0}};
    room["data"]["data"]["B"] = {{"hand", {"66"}}, {"points", 0}};
    room["data"]["data"]["match"] = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
    room["data"]["playerTurn"] = "B";
    ASSERT_TRUE(writeFollowUp(room, "NEXT22", now));
    next = newRoom("B", false, MatchInit{rules::Variant::Draw, 4}, "", now);
    ASSERT_TRUE(markFollowUp(next, "ABCDEF"));
    EXPECT_FALSE(markFollowUp(next, "OTHER2")) << "once";
  }
  // Time passes in steps of 2 s: the players listed beat in the finished
  // room, the follow-up room's rules run as the service runs them.
  void pass(std::int64_t ms, std::vector<std::string> beating) {
    for (std::int64_t until = now + ms; now < until;) {
      now = std::min(until, now + 2000);
      if (!room.is_null())
        for (const auto& uid : beating) room["players"][uid] = now;
      if (!room.is_null()) roomTick(room, as(""));
      Context c = as("");
      c.followedAwaited = awaitsFollowUp(room, "NEXT22");
      if (!next.is_null()) roomTick(next, c);
    }
  }
  RoomPeriods p;
  json next;
};

TEST_F(FinishedRoom, ASlowPlayerStillInTheFinishedRoomKeepsBothRooms) {
  EXPECT_EQ(followedRoomOf(next), "ABCDEF");
  // A has moved on (its client left the finished room); B dawdles on the
  // winner popup far longer than any period, its heartbeat going on.
  ASSERT_EQ(status(gameExit(room, as("A"))), 200u);
  pass(5 * (p.finishedRoom + p.emptyRoom + p.followUp), {"B"});
  ASSERT_TRUE(room.is_object()) << "the finished room went while B was in it";
  EXPECT_EQ(roomSeenBy(room, "B")["data"]["newRoomID"], "NEXT22") << "B still reads the pointer";
  ASSERT_TRUE(next.is_object()) << "the follow-up room went while B was coming";
  // A came and went again in between: the room still waits for B.
  ASSERT_FALSE(roomViewer(next, "NEXT22", as("A")).answer.contains("error"));
  ASSERT_EQ(status(roomExit(next, as("A"))), 200u);
  ASSERT_TRUE(next.is_object());
  // B follows: out of the finished room, into the follow-up room.
  ASSERT_EQ(status(gameExit(room, as("B"))), 200u);
  EXPECT_TRUE(room.is_null()) << "nobody is left in the finished room";
  pass(p.emptyRoom / 2, {});
  ASSERT_TRUE(next.is_object()) << "B is on its way";
  auto seen = roomViewer(next, "NEXT22", as("B"));
  EXPECT_FALSE(seen.answer.contains("error")) << seen.answer.dump();
  EXPECT_EQ(next["admin"]["uid"], "B");
  // Once its match starts, it follows nothing any more.
  room = next;
  join("A");
  ASSERT_EQ(status(roomStartRequest(room, as("B"), json{"B", "A"})), 200u);
  ASSERT_EQ(status(roomConfirmation(room, as("A"), 1)), 200u);
  ASSERT_EQ(status(roomStart(room, as("B"), initFor({"B", "A"}))), 200u);
  EXPECT_FALSE(room.contains("follows"));
}

TEST_F(FinishedRoom, RoomsNobodyIsInOrComingToAreRemoved) {
  // Both stop beating (their games were closed): the finished room goes once
  // their heartbeats are old, the follow-up room a while later.
  pass(p.finishedRoom - 2000, {});
  ASSERT_TRUE(room.is_object()) << "not yet";
  pass(p.finishedRoom, {});
  EXPECT_TRUE(room.is_null());
  pass(p.emptyRoom + 2000, {});
  EXPECT_TRUE(next.is_null());
  // A follow-up room whose finished room names another room is not kept.
  next = newRoom("B", false, MatchInit{rules::Variant::Draw, 4}, "", now);
  room = json{{"status", "playing"},
              {"players", {{"A", now}}},
              {"data", {{"timestamp", now}, {"newRoomID", "ELSE22"}}}};
  EXPECT_FALSE(awaitsFollowUp(room, "NEXT22"));
  EXPECT_TRUE(awaitsFollowUp(room, "ELSE22"));
  room["players"] = json::object();
  EXPECT_FALSE(awaitsFollowUp(room, "ELSE22")) << "nobody in it";
}

TEST(RoomDeal, HandsAndBoneyardCoverTheSetOnce) {
  for (int seats = 2; seats <= 4; ++seats) {
    std::vector<std::string> order;
    for (int i = 0; i < seats; ++i) order.push_back("P" + std::to_string(i));
    rules::Rng r(seats);
    auto base = rules::Dominoes_init(rules::Variant::Draw, order, r);
    // Seeded by the system, so the deal differs on each run and only what holds for any deal is
    // checked.
    rules::Rng os = rules::Rng::fromOs();
    Deal d = dealRound(*base, true, os);
    rules::TileMask seen = 0;
    for (const auto& s : d.document.table.seats) {
      EXPECT_EQ(s.hand.size(), rules::handSize(std::size_t(seats)));
      seen |= s.hand.mask();
    }
    for (auto t : d.boneyard) {
      // Tested before the tile is added, so this catches a tile that is also in a hand or twice in
      // the boneyard.
      EXPECT_FALSE(seen & rules::maskOf(t));
      seen |= rules::maskOf(t);
    }
    EXPECT_EQ(seen, rules::kFullSet) << seats;
  }
  rules::Rng r(1);
  auto block = rules::Dominoes_init(rules::Variant::Block, {"A", "B"}, r);
  EXPECT_TRUE(dealRound(*block, true, r).boneyard.empty()) << "nothing is drawn in block";
}

TEST(RoomPatch, OnlyWhatChangedDownToTheChildren) {
  json a = {{"status", "waiting"}, {"viewers", {{"A", 1}, {"B", 2}}}, {"name", "x"}};
  json b = {{"status", "waiting"}, {"viewers", {{"A", 5}, {"C", 3}}}, {"private_", true}};
  // A path with a slash changes one viewer and leaves the rest alone, null removes a key, and the
  // unchanged status is left out.
  EXPECT_EQ(roomPatch(a, b), json({{"viewers/A", 5},
                                   {"viewers/B", nullptr},
                                   {"viewers/C", 3},
                                   {"private_", true},
                                   {"name", nullptr}}));
}

}  // namespace
}  // namespace server::rooms
