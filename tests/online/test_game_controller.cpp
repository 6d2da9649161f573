// The online match controller against a stand-in room: the first read, the
// documents that arrive, the turn's time-out, the requests about silent
// players, the ways off the table and the draws in the room's order.
#include "game_fixture.h"

#include "profile/player_card_remote.h"
#include "table/boneyard.h"
#include "table/end_popups.h"

namespace online_test {
namespace {

constexpr long long kT = 1000000;  // the server's time of the opening document

// Two seats, the local player to open with a tile the other cannot follow.
json twoSeats(const std::string& turn = kMe) {
  return doc(0, {{kMe, {"00", "11", "22"}}, {kBob, {"33", "44", "55"}}}, turn);
}
// The order of the list is the order of play: after the local player comes Bob, then Cat. The
// tests of passing and jumping rely on it.
json threeSeats(const std::string& turn) {
  return doc(1, {{kMe, {"00", "11"}}, {kBob, {"33", "44"}}, {kCat, {"55", "66"}}}, turn);
}

using OnlineGame = OnlineGameTest;

TEST_F(OnlineGame, ThePlayerMustBeInTheMatchToSeeTheTable) {
  enum Answer { kAbsent, kRefused, kMissing };
  struct Case {
    const char* what;
    Answer answer;
    std::string text;
  } cases[] = {
      {"absent from players", kAbsent, kOnlineNotInvitedText},
      {"the read refused", kRefused, kOnlineNotInvitedText},
      {"no such room", kMissing, kOnlineRoomGoneText},
  };
  for (const Case& c : cases) {
    // The framework has already run SetUp once and will run TearDown at the end, so each case
    // first takes down the present game and then builds its own. This order keeps the calls
    // paired.
    TearDown();
    SetUp();
    // The tests compare differences of this count and do not assume that it starts at 0.
    const long long applied = Dominoes_appliedCount();
    openTable();
    ASSERT_NE(seen.readHandle, engine::kNone) << c.what;
    // Absent means the room reads well but lists only Bob and Cat. The other two cases deliver no
    // value: with a failure and 401 for the refusal, and as a successful read of a node that does
    // not exist for the missing room.
    if (c.answer == kAbsent)
      firstRead(record(twoSeats(), {{kBob, kT}, {kCat, kT}}, kT));
    else
      deliver(seen.readHandle, "RealTime_Node_read_once", nullptr, c.answer == kRefused,
              c.answer == kRefused ? 401 : 0);
    // Delivering an answer runs one frame; this second one lets the lobby come up with its
    // message.
    drv->step();
    EXPECT_EQ(game->screen(), "Online") << c.what;
    EXPECT_NE(messageWith(c.text), nullptr) << c.what << ": the message comes along to the lobby";
    EXPECT_EQ(Dominoes_appliedCount(), applied) << c.what << ": no table was shown";
    // Listening begins only after a first read that lets the player in, so here no listener was
    // ever asked for.
    EXPECT_EQ(seen.listenHandle, engine::kNone) << c.what;
    EXPECT_EQ(seen.exits, 0) << c.what << ": the room needs no telling";
  }
}

TEST_F(OnlineGame, AFailedFirstReadIsTriedAgain) {
  openTable();
  const int first = seen.readHandle;
  // Status 0 means that no answer came at all. Unlike the 401 in the test above, this says nothing
  // about the player's right to be here, so the controller stays and reads again.
  deliver(first, "RealTime_Node_read_once", nullptr, true, 0);
  ASSERT_TRUE(stepUntil([&] { return seen.readHandle != first; }, 120))
      << "read again after a pause";
  firstRead(record(twoSeats(), {{kMe, kT}, {kBob, kT}}, kT));
  EXPECT_NE(Dominoes_ctrl(*game), nullptr);
}

TEST_F(OnlineGame, TheFirstReadBuildsTheTable) {
  start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}}, kT, json{"66", "12", "13"});
  Dominoes_controller* table = Dominoes_ctrl(*game);
  ASSERT_NE(table, nullptr);
  // The two seat classes tell the local hand from a remote one, so the casts show who sits where.
  EXPECT_NE(dynamic_cast<Dominoes_player_online_you*>(Dominoes_seat(*game, kMe)), nullptr);
  EXPECT_NE(dynamic_cast<Dominoes_player_online_other*>(Dominoes_seat(*game, kBob)), nullptr);
  EXPECT_NE(seen.listenHandle, engine::kNone) << "listening from the first read on";
  auto* c = ctl();
  EXPECT_EQ(c->players_order, (std::vector<std::string>{kMe, kBob}));
  EXPECT_EQ(c->boneyard, (std::vector<std::string>{"66", "12", "13"}));
  EXPECT_EQ(c->turnUid, kBob);
  EXPECT_FALSE(c->firstRead);
  auto* exit = game->first<Dominoes_Online_Game_exit>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->x, 100);
  EXPECT_EQ(exit->y, table->bottom_playersInfo);
  // The heartbeat: one a second while the answers come; one unanswered holds the
  // next back for a while.
  const int beats = seen.beats;
  // Each new handle is answered once, on the frame after it is seen. A beat is due every 30
  // frames, so 90 frames give about three; the limits of 2 and 4 allow for where in the period the
  // loop starts.
  int answered = engine::kNone;
  for (int frame = 0; frame < 90; ++frame) {
    if (seen.beatHandle != answered) {
      answered = seen.beatHandle;
      deliver(answered, "RealTime_Timestamp_set", "");  // a frame too
    } else {
      drv->step();
    }
  }
  EXPECT_GE(seen.beats - beats, 2);
  EXPECT_LE(seen.beats - beats, 4);
  // From here on no heartbeat is answered, so the count must stand still for 90 frames, three full
  // periods.
  const int unanswered = seen.beats;
  drv->step(90);
  EXPECT_EQ(seen.beats, unanswered);
}

TEST_F(OnlineGame, DocumentsFromTheRoomAreAppliedButTheMoversOwnEchoIsNot) {
  start(twoSeats(kMe), {{kMe, kT}, {kBob, kT}});
  // The local player opens: the move is shown at once and written to the room.
  Dominoes_Move(*game, "22", kMe, "L");
  ASSERT_EQ(seen.writes.size(), 1u);
  json mine = json::parse(seen.writes[0]);
  // The write carries the database's placeholder for the server's time and not a local clock
  // reading, so all clients measure the turn by the same clock.
  EXPECT_EQ(mine["timestamp"], json({{".sv", "timestamp"}}));
  EXPECT_EQ(mine["playerTurn"], kBob);
  const long long afterMove = Dominoes_appliedCount();
  // Its echo changes nothing.
  mine.erase("timestamp");
  // The document comes back as the room would hold it, with a plain number for its time. Its last
  // move names the local player, which is how the controller knows the table already shows it.
  change(record(mine, {{kMe, kT + 500}, {kBob, kT + 500}}, kT + 400));
  EXPECT_EQ(Dominoes_appliedCount(), afterMove) << "the echo of the own move is not applied again";
  EXPECT_EQ(ctl()->turnUid, kBob);
  // The other player's move is applied.
  json theirs = doc(0, {{kMe, {"00", "11"}}, {kBob, {"33", "44", "55"}}}, kMe, nullptr,
                    json{{"player_uid", kBob}, {"dominoe", ""}, {"draw", 0}, {"points", 0}});
  // The match part is taken over from the own move, so this document continues the table that is
  // on show.
  theirs["data"]["match"] = mine["data"]["match"];
  change(record(theirs, {{kMe, kT + 900}, {kBob, kT + 900}}, kT + 800));
  EXPECT_EQ(Dominoes_appliedCount(), afterMove + 1);
  EXPECT_EQ(Dominoes_ctrl(*game)->playerTurn, kMe);
  // A turn passed without a last move is applied by every client, its writer too.
  json passed = theirs;
  // With no last move there is no mover to recognise, so the client that wrote the pass has to
  // take it from the room like the others.
  passed["data"].erase("lastMove");
  passed["playerTurn"] = kBob;
  change(record(passed, {{kMe, kT + 1900}, {kBob, kT + 1900}}, kT + 1800));
  EXPECT_EQ(Dominoes_appliedCount(), afterMove + 2);
  EXPECT_EQ(Dominoes_ctrl(*game)->playerTurn, kBob);
  // A heartbeat alone (same document) applies nothing.
  change(record(passed, {{kMe, kT + 2900}, {kBob, kT + 2900}}, kT + 1800));
  EXPECT_EQ(Dominoes_appliedCount(), afterMove + 2);
}

TEST_F(OnlineGame, WithoutNewServerTimesTheTurnIsNeverTimedOut) {
  // Heartbeats stopped coming (the connection is down): frames alone move the
  // estimate only a moment past the newest server time.
  start(threeSeats(kMe), {{kMe, kT}, {kCat, kT}});
  // 900 frames are 30 s, longer than the 25 s a turn may last. Even so more than 0.9 of the turn
  // must be left, which means that under 2.5 s were counted.
  drv->step(900);
  EXPECT_TRUE(seen.writes.empty());
  ASSERT_TRUE(ctl()->turnLeft());
  EXPECT_GT(*ctl()->turnLeft(), 0.9);
}

TEST_F(OnlineGame, AnIdleTurnPassesOnTimeOutToTheNextPresentSeat) {
  // Bob is gone from "players": the turn skips him.
  start(threeSeats(kMe), {{kMe, kT}, {kCat, kT}});
  auto* c = ctl();
  // Going through text gives a separate copy, so later changes to the controller's document cannot
  // alter what the pass is compared with.
  const json before = json::parse(c->matchData["data"].dump());
  // The clock goes on as the heartbeats tell it, one a second.
  long long now = kT;
  int frames = 0;
  ASSERT_TRUE(stepUntil(
      [&] {
        // Once every 30 frames both heartbeats move on by a second while the document keeps its
        // time kT, so only the age of the turn grows. Braced lists are evaluated from left to
        // right, so Cat gets the value already raised.
        if (++frames % 30 == 0)
          change(record(threeSeats(kMe), {{kMe, now += 1000}, {kCat, now}}, kT));
        return !seen.writes.empty();
      },
      900))
      << "no pass after 25 s";
  // The turn's age is the newest server time minus the time of the document, and the pass may not
  // be written before it reaches the limit.
  EXPECT_GE(*c->timestamp_ref - double(*c->timestamp), double(c->limit_ms_moveTime));
  const json pass = json::parse(seen.writes[0]);
  // Bob is next in order but missing from the players, so the turn goes to Cat.
  EXPECT_EQ(pass["playerTurn"], kCat);
  EXPECT_EQ(pass["timestamp"], json({{".sv", "timestamp"}}));
  EXPECT_FALSE(pass["data"].contains("lastMove"));
  for (const std::string& uid : {kMe, kBob, kCat})
    EXPECT_EQ(pass["data"][uid], before["data"][uid]) << "hands and points unchanged";
  // The room refuses it (its clock says the turn is not over): nothing is
  // re-shown; it is written again after 2 s while the turn is still held.
  const long long shownBefore = Dominoes_appliedCount();
  deliver(seen.writeHandles[0], "RealTime_Node_set", nullptr, true, 401);
  // With the frame run by the delivery this makes 30 frames, one second, which is too early for
  // another try. The 31 below bring it to 61, just past the two seconds.
  drv->step(29);
  EXPECT_EQ(seen.writes.size(), 1u);
  EXPECT_EQ(Dominoes_appliedCount(), shownBefore);
  drv->step(31);
  EXPECT_EQ(seen.writes.size(), 2u);
  // Once the room shows the pass, the timer stops and the writer applies it too.
  const long long applied = Dominoes_appliedCount();
  // The placeholder is taken out and the record sets a real time, as the server would have done.
  json shown = pass;
  shown.erase("timestamp");
  change(record(shown, {{kMe, kT + 27000}, {kCat, kT + 27000}}, kT + 27000));
  EXPECT_EQ(Dominoes_appliedCount(), applied + 1);
  const std::size_t writes = seen.writes.size();
  // 120 frames are 4 s, twice the pause between tries, so a pass still pending would show up here.
  drv->step(120);
  EXPECT_EQ(seen.writes.size(), writes);
  ASSERT_TRUE(c->turnLeft());
  // The new document's time equals the newest heartbeats, so the next turn starts almost full.
  EXPECT_GT(*c->turnLeft(), 0.8);
}

TEST_F(OnlineGame, SilentPlayersAreJumpedAfter10sAndDroppedAfter20sAtMostEvery2s) {
  struct Case {
    const char* what;
    // The lag is measured against this client's own heartbeat and not its local clock. When this
    // client is the one behind, the lag is negative and nobody else is accused.
    long long bobLag, catLag;  // how far each heartbeat is behind the local one
    std::vector<std::string> jumps, drops;
  } cases[] = {
      {"all fresh", 0, 0, {}, {}},
      {"the holder 9 s behind", 9000, 0, {}, {}},
      {"the holder 11 s behind", 11000, 0, {kCat}, {}},
      {"the holder 21 s behind", 21000, 0, {kCat}, {kBob}},
      {"another 21 s behind", 0, 21000, {}, {kCat}},
      {"this client 30 s behind the others", -30000, -30000, {}, {}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    start(threeSeats(kBob), {{kMe, kT}, {kBob, kT}, {kCat, kT}});
    const long long me = kT + 40000;
    // The same record arrives five times within a few frames, yet each request may appear only
    // once. A jump names the seat that gets the turn, Cat, while a drop names the silent player.
    for (int i = 0; i < 5; ++i)
      change(
          record(threeSeats(kBob), {{kMe, me}, {kBob, me - c.bobLag}, {kCat, me - c.catLag}}, kT));
    EXPECT_EQ(seen.jumps, c.jumps) << c.what;
    EXPECT_EQ(seen.drops, c.drops) << c.what;
    // The quiet cases have nothing to repeat and end here.
    if (c.jumps.empty() && c.drops.empty()) continue;
    // 60 frames are the 2 s after which a request may be repeated. The silent players' heartbeats
    // stay put while the local one moves on, so the 11 s lag becomes 13 s and still stays under
    // the 20 s for a drop.
    drv->step(60);
    change(record(threeSeats(kBob),
                  {{kMe, me + 2000}, {kBob, me - c.bobLag}, {kCat, me - c.catLag}}, kT));
    EXPECT_EQ(seen.jumps.size(), 2 * c.jumps.size()) << c.what << ": asked again after 2 s";
    EXPECT_EQ(seen.drops.size(), 2 * c.drops.size()) << c.what;
  }
}

TEST_F(OnlineGame, PlayersLeaving) {
  struct Case {
    const char* what;
    std::map<std::string, long long> before, after;
    std::string turn;
    bool overFirst;  // the match has ended on this table
    std::string screen, title, text;
    int deletes;
    std::vector<std::string> jumps;
  } cases[] = {
      {"the other of two",
       {{kMe, kT}, {kBob, kT}},
       {{kMe, kT}},
       kBob,
       false,
       "Online",
       kOnlineWonTitle,
       kOnlineAllLeftText,
       1,
       {}},
      {"this player, dropped",
       {{kMe, kT}, {kBob, kT}},
       {{kBob, kT}},
       kBob,
       false,
       "Online",
       kOnlineDroppedTitle,
       kOnlineDroppedText,
       0,
       {}},
      {"the holder of three",
       {{kMe, kT}, {kBob, kT}, {kCat, kT}},
       {{kMe, kT}, {kCat, kT}},
       kBob,
       false,
       "Online_game",
       "",
       "",
       0,
       {kCat}},
      {"another of three",
       {{kMe, kT}, {kBob, kT}, {kCat, kT}},
       {{kMe, kT}, {kBob, kT}},
       kBob,
       false,
       "Online_game",
       "",
       "",
       0,
       {}},
      {"the other of two after the match",
       {{kMe, kT}, {kBob, kT}},
       {{kMe, kT}},
       kBob,
       true,
       "Online_game",
       "",
       "",
       0,
       {}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const bool three = c.before.size() == 3;
    const json d = three ? threeSeats(c.turn) : twoSeats(c.turn);
    start(d, c.before);
    if (c.overFirst) {
      Dominoes_openWinner(*game, kBob);
      drv->step();
    }
    // The document is the same as at the start and only the list of players is shorter, so what
    // follows comes from the leaving alone. A holder who is gone is jumped at once, without the 10
    // s wait for a silent one.
    change(record(d, c.after, kT));
    drv->step();
    EXPECT_EQ(game->screen(), c.screen) << c.what;
    // An empty text marks the cases in which the player stays at the table.
    if (!c.text.empty()) {
      Popup_ok* p = messageWith(c.text);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ(p->title, c.title) << c.what;
    }
    // The message about winning and the deleting of the room belong together: a dropped player
    // must neither see the one nor cause the other.
    EXPECT_EQ(messageWith(kOnlineAllLeftText) != nullptr, c.deletes == 1)
        << c.what << ": only the last present player has won";
    EXPECT_EQ(seen.deletes, c.deletes) << c.what;
    EXPECT_EQ(seen.jumps, c.jumps) << c.what;
  }
}

TEST_F(OnlineGame, TheRoomGoneOrNoLongerReadableEndsTheMatchForThisPlayer) {
  for (bool refused : {false, true}) {
    TearDown();
    SetUp();
    start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}});
    // Both runs deliver no value; only the failure and its 401 tell a player shut out of the room
    // from a room that no longer exists.
    deliver(seen.listenHandle, "RealTime_Node_read", nullptr, refused, refused ? 401 : 0);
    drv->step();
    EXPECT_EQ(game->screen(), "Online");
    EXPECT_NE(messageWith(refused ? kOnlineDroppedText : kOnlineRoomGoneText), nullptr);
    EXPECT_EQ(messageWith(kOnlineAllLeftText), nullptr);
    // With the room gone or closed to this player, there is nothing for this client to delete.
    EXPECT_EQ(seen.deletes, 0);
  }
}

TEST_F(OnlineGame, EveryClientFollowsTheFollowUpRoom) {
  struct Case {
    std::string id, screen, carried;
  } cases[] = {{"QWERTY", "Online_matchmaking", "QWERTY"},
               {"qwerty", "Online_matchmaking", "QWERTY"},
               {"../x/y", "Online", ""}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}});
    // The new id is brought to upper case before it is carried on, so "qwerty" and "QWERTY" lead
    // to the same room. One that cannot be a room id, "../x/y", is not carried, and the player
    // lands in the lobby.
    change(record(json{{"newRoomID", c.id}}, {{kMe, kT}, {kBob, kT}}, kT + 5000));
    EXPECT_EQ(OnlineRoom_carriedRoom(*game), c.carried) << c.id;
    drv->step();
    EXPECT_EQ(game->screen(), c.screen) << c.id;
  }
}

TEST_F(OnlineGame, TheFollowUpRoomWaitsUntilTheWinnerPopupIsDismissed) {
  start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}});
  Popup_Dominoes_winner& w = Dominoes_openWinner(*game, kBob);
  // The reference is asked for the popup on each frame, because the popup may be gone by then; a
  // raw pointer could not tell.
  const engine::Ref<Popup_Dominoes_winner> popup = &w;
  change(record(json{{"newRoomID", "QWERTY"}}, {{kMe, kT}, {kBob, kT}}, kT + 5000));
  drv->step(30);
  EXPECT_EQ(game->screen(), "Online_game") << "the player still looks at the winner";
  // The popup slides into place. The tap waits until it is no longer paused and stands within 3
  // units of its goal, or it could miss the button.
  ASSERT_TRUE(stepUntil([&] {
    Popup_Dominoes_winner* p = popup.get();
    return p && !p->paused && std::abs(p->x - game->guiWidth() / 2) < 3 &&
           std::abs(p->y - p->goY) < 3;
  }));
  // The button's height is kept relative to the popup's own position.
  drv->tapGui(popup->x, popup->y + popup->button_y);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online_matchmaking"; }, 120));
  EXPECT_EQ(OnlineRoom_carriedRoom(*game), "QWERTY");
}

TEST_F(OnlineGame, ThePeriodsAreSettingsWithTheServicesDefaults) {
  struct Case {
    const char* value;  // of every DOMINOES_ONLINE_*_MS; nullptr: unset
    long long move, jump, drop;
    int beatFrames;
  } cases[] = {
      {nullptr, 25000, 10000, 20000, 30},
      {"3000", 3000, 3000, 3000, 90},
      {"10", 10, 10, 10, 1},  // a heartbeat at most every frame
      {"soon", 25000, 10000, 20000, 30},
      {"-5", 25000, 10000, 20000, 30},
  };
  const char* names[] = {"DOMINOES_ONLINE_MOVE_TIME_MS", "DOMINOES_ONLINE_JUMP_TURN_MS",
                         "DOMINOES_ONLINE_DROP_PLAYER_MS", "DOMINOES_ONLINE_HEARTBEAT_MS"};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // The settings must be in place before the table opens, since the controller takes its limits
    // from them as it is set up.
    for (const char* n : names) c.value ? ::setenv(n, c.value, 1) : ::unsetenv(n);
    openTable();
    // They are removed at once, before a check can end the test early and leave them to later
    // tests.
    for (const char* n : names) ::unsetenv(n);
    ASSERT_NE(ctl(), nullptr);
    const std::string what = c.value ? c.value : "unset";
    EXPECT_EQ(ctl()->limit_ms_moveTime, c.move) << what;
    EXPECT_EQ(ctl()->limit_ms_jumpTurn, c.jump) << what;
    EXPECT_EQ(ctl()->limit_ms_dropPlayer, c.drop) << what;
    // The heartbeat period is turned into frames at 30 a second: 3000 ms are 90 frames. 10 ms
    // would be less than one frame and is raised to 1. Text and negative values fall back to the
    // defaults.
    EXPECT_EQ(ctl()->heartbeatFrames, c.beatFrames) << what;
  }
}

TEST_F(OnlineGame, AFinishedMatchWhoseRoomGoesLaterIsNeverReportedLost) {
  const json pointer = json{{"newRoomID", "QWERTY"}};
  struct Case {
    const char* what;
    bool announced;  // the follow-up room was announced before the room went
    // The loss is kept as a function because it has to run late: the handle it uses is known only
    // once SetUp has renewed the fixture and the table is listening.
    std::function<void()> loss;
  } cases[] = {
      {"gone", true, [this] { change(nullptr); }},
      {"refused", true,
       [this] { deliver(seen.listenHandle, "RealTime_Node_read", nullptr, true, 401); }},
      {"this player no longer in it", true,
       [&] {
         // The room still exists and still points to the next one, but only Bob is listed. Without
         // the finished match this would count as being dropped.
         change(record(pointer, {{kBob, kT}}, kT + 5000));
       }},
      {"gone before any announcement", false, [this] { change(nullptr); }},
      {"refused before any announcement", false,
       [this] { deliver(seen.listenHandle, "RealTime_Node_read", nullptr, true, 403); }},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}});
    Popup_Dominoes_winner& w = Dominoes_openWinner(*game, kBob);
    const engine::Ref<Popup_Dominoes_winner> popup = &w;
    drv->step();
    if (c.announced) change(record(pointer, {{kMe, kT}, {kBob, kT}}, kT + 5000));
    // The player lingers on the winner popup: the heartbeat goes on meanwhile.
    const int beats = seen.beats;
    // Each beat is answered before a full period is run, because one left unanswered would hold
    // back the next and spoil the count.
    for (int k = 0; k < 3; ++k) {
      deliver(seen.beatHandle, "RealTime_Timestamp_set", kT);
      drv->step(RealTime_OnlineRoom_game::kHeartbeatFrames);
    }
    EXPECT_GE(seen.beats - beats, 3) << c.what << ": no heartbeat on the winner popup";
    c.loss();
    // One second of frames gives a wrong exit or message time to appear while the popup is still
    // up.
    drv->step(30);
    EXPECT_EQ(game->screen(), "Online_game") << c.what << ": the end is still on show";
    ASSERT_TRUE(stepUntil([&] {
      Popup_Dominoes_winner* p = popup.get();
      return p && !p->paused && std::abs(p->x - game->guiWidth() / 2) < 3 &&
             std::abs(p->y - p->goY) < 3;
    })) << c.what;
    drv->tapGui(popup->x, popup->y + popup->button_y);
    // Where the player goes depends only on whether the next room was announced in time. The loss
    // itself changes neither the screen nor the messages.
    const std::string to = c.announced ? "Online_matchmaking" : "Online";
    ASSERT_TRUE(stepUntil([&] { return game->screen() == to; }, 120)) << c.what;
    if (c.announced) EXPECT_EQ(OnlineRoom_carriedRoom(*game), "QWERTY") << c.what;
    // One more frame on the new screen, so that a message brought along from the table would be
    // found below.
    drv->step();
    for (const char* text : {kOnlineDroppedText, kOnlineRoomGoneText, kOnlineAllLeftText})
      EXPECT_EQ(messageWith(text), nullptr) << c.what << ": " << text;
    EXPECT_EQ(seen.deletes, 0) << c.what;
  }
}

TEST_F(OnlineGame, TheExitTellsTheRoomOnceWhicheverWayThePlayerLeaves) {
  for (bool button : {true, false}) {
    TearDown();
    SetUp();
    start(twoSeats(kBob), {{kMe, kT}, {kBob, kT}});
    auto* exit = game->first<Dominoes_Online_Game_exit>();
    ASSERT_NE(exit, nullptr);
    if (button)
      drv->tapGui(exit->x, exit->y);
    else
      drv->key(SDL_SCANCODE_ESCAPE);
    // The two frames cover the input and the change of screen that follows from it.
    drv->step(2);
    EXPECT_EQ(game->screen(), "Online") << button;
    // Leaving also tears the controller down, and that must not tell the room a second time.
    // Removing the listener may happen more than once, so the check below asks only for at least
    // one.
    EXPECT_EQ(seen.exits, 1) << button;
    EXPECT_GE(seen.stops, 1) << button << ": the listener is removed";
  }
}

TEST_F(OnlineGame, AMoveNotWrittenIsSentAgainOrTheRoomsDocumentShownAgain) {
  // A passing failure (no answer, the write limit, the server's trouble) keeps
  // the move; only the room's data check refusing it drops it.
  const struct {
    // 0 stands for no answer at all. 400, 401, 403 and 412 count as a refusal of the move itself,
    // while the others may pass.
    int status;
    bool refused;
  } cases[] = {{0, false},  {429, false}, {500, false}, {503, false},
               {400, true}, {401, true},  {403, true},  {412, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("HTTP " + std::to_string(c.status));
    TearDown();
    SetUp();
    start(twoSeats(kMe), {{kMe, kT}, {kBob, kT}});
    Dominoes_Move(*game, "22", kMe, "L");
    ASSERT_EQ(seen.writes.size(), 1u);
    const long long applied = Dominoes_appliedCount();
    deliver(seen.writeHandles[0], "RealTime_Node_set", nullptr, true, c.status);
    drv->step(40);
    if (c.refused) {
      // The room kept its document: the table shows it again and the turn starts anew.
      EXPECT_EQ(seen.writes.size(), 1u);
      // The room's last document still has the turn and all three tiles with the local player, so
      // applying it once more takes the move back.
      EXPECT_EQ(Dominoes_appliedCount(), applied + 1);
      EXPECT_EQ(Dominoes_ctrl(*game)->playerTurn, kMe);
      EXPECT_EQ(Dominoes_seat(*game, kMe)->hand_list.size(), 3u);
    } else {
      ASSERT_EQ(seen.writes.size(), 2u) << "the same document once more";
      // The text must be identical, since it is the same move sent again and not a new one made
      // from the table's present state.
      EXPECT_EQ(seen.writes[1], seen.writes[0]);
      EXPECT_EQ(Dominoes_appliedCount(), applied) << "the room's document was not put back";
      EXPECT_EQ(Dominoes_seat(*game, kMe)->hand_list.size(), 2u) << "the tile stays laid";
      // The second try gets through: nothing more is sent.
      deliver(seen.writeHandles[1], "RealTime_Node_set", json::object());
      // 120 frames are well over the pause before the second try, so a third would have been seen.
      drv->step(120);
      EXPECT_EQ(seen.writes.size(), 2u);
    }
  }
}

TEST_F(OnlineGame, AWriteRefusedByTheLimitWaitsAsLongAsTheServerAsks) {
  start(twoSeats(kMe), {{kMe, kT}, {kBob, kT}});
  Dominoes_Move(*game, "22", kMe, "L");
  ASSERT_EQ(seen.writes.size(), 1u);
  // The event is built by hand because the fixture's deliver has no way to pass headers, and the
  // pause is read from "retry-after".
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Backend;
  e.id = seen.writeHandles[0];
  e.status = engine::AsyncStatus::Failed;
  e.httpStatus = 429;
  e.headers = {{"retry-after", "5"}};
  e.data = {{"type", "Firebase"},
            {"event", "RealTime_Node_set"},
            {"Id", e.id},
            {"ref", ""},
            {"error", "Too many writes"}};
  game->async().post(std::move(e));
  drv->step();
  // 5 s are 150 frames: not sooner, and then once.
  drv->step(140);
  EXPECT_EQ(seen.writes.size(), 1u) << "sent before the pause the server asked for";
  // 141 frames have passed, counting the one that delivered the refusal. Up to 30 more take it
  // beyond the 150 of the requested pause.
  ASSERT_TRUE(stepUntil([&] { return seen.writes.size() == 2u; }, 30));
  EXPECT_EQ(seen.writes[1], seen.writes[0]);
  EXPECT_EQ(Dominoes_seat(*game, kMe)->hand_list.size(), 2u) << "the tile stays laid";
}

TEST_F(OnlineGame, DrawsComeInTheRoomsOrderWhicheverBoneIsTapped) {
  // Nothing in the hand fits the 6-6 on the table; of the room's list "00" is in
  // a hand, so "45" comes next.
  json d = doc(0,
               {{kMe, {"01", "02", "03", "04", "05", "12", "13"}},
                {kBob, {"00", "14", "15", "22", "23", "24", "25"}}},
               kMe, json{{"0", "66"}, {"L", "6"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}});
  // The room's list may still name tiles that are already in a hand, here "00" and "23". They are
  // passed over, so the first free one in the list's order is "45".
  start(d, {{kMe, kT}, {kBob, kT}}, kT, json{"00", "45", "16", "23"});
  Dominoe_Boneyard* pop = nullptr;
  // The tap has to wait until the boneyard is released, unpaused and centred, as its bones move
  // along with it.
  ASSERT_TRUE(stepUntil([&] {
    pop = game->first<Dominoe_Boneyard>();
    return pop && pop->released && !pop->paused && std::abs(pop->x - game->guiWidth() / 2) < 3;
  }));
  Dominoe_Boneyard_bone* last = nullptr;
  // Entries whose bone is gone give null. The last bone left is chosen on purpose: a draw that
  // followed the tapped position would not give "45".
  for (auto& r : pop->backyard_list)
    if (r.get()) last = r.get();
  ASSERT_NE(last, nullptr);
  const engine::Rect box = last->guiBox();
  drv->tapGui(box.x + box.w / 2, box.y + box.h / 2);
  drv->step();
  const auto& hand = Dominoes_seat(*game, kMe)->hand_list;
  // The seven tiles dealt plus the one drawn. The size is settled first, so that reading the last
  // tile below is valid.
  ASSERT_EQ(hand.size(), 8u);
  EXPECT_EQ(hand.back(), "45");
}

TEST_F(OnlineGame, TheNextDealWaitsUntilTheRoundsEndHasPlayedOut) {
  // Fives: Bob lays his last tile; the room service deals the next round at once.
  json ended =
      doc(2, {{kMe, {"12", "34"}}, {kBob, {}}}, kMe, json{{"0", "35"}, {"L", "3"}, {"R", "56"}},
          json{{"player_uid", kBob}, {"dominoe", "56"}, {"draw", 0}, {"points", 0}});
  // The table one move earlier: Bob still holds "56", which fits the right end 5. Opening on this
  // lets the empty hand arrive as a move and end the round.
  json before = doc(2, {{kMe, {"12", "34"}}, {kBob, {"56"}}}, kBob,
                    json{{"0", "35"}, {"L", "3"}, {"R", "5"}});
  json deal = doc(2,
                  {{kMe, {"00", "01", "02", "03", "04", "05", "06"}},
                   {kBob, {"11", "12", "13", "14", "15", "16", "22"}}},
                  kBob);
  // Bob's 10 points equal the pips left in the other hand, 1 + 2 + 3 + 4. They come with the deal,
  // so seeing them on his seat proves that the deal was applied.
  deal["data"][kBob]["points"] = 10;
  start(before, {{kMe, kT}, {kBob, kT}});
  const long long applied = Dominoes_appliedCount();
  change(record(ended, {{kMe, kT}, {kBob, kT}}, kT + 1000));
  ASSERT_NE(game->first<Popup_Dominoes_Fives_roundEnd>(), nullptr);
  change(record(deal, {{kMe, kT}, {kBob, kT}}, kT + 1001));
  // The deal is kept back while the popup of the round's end is open, so only the final move has
  // been applied so far. Applying it now would replace the table under the popup.
  EXPECT_EQ(ctl()->held(), 1u);
  EXPECT_EQ(Dominoes_appliedCount(), applied + 1);
  // The held document is let go without further input, once the popup has closed by itself.
  ASSERT_TRUE(stepUntil([&] { return ctl()->held() == 0; }));
  EXPECT_EQ(game->count<Popup_Dominoes_Fives_roundEnd>(), 0);
  EXPECT_EQ(Dominoes_appliedCount(), applied + 2);
  EXPECT_EQ(Dominoes_seat(*game, kMe)->hand_list.size(), 7u);
  EXPECT_EQ(Dominoes_seat(*game, kBob)->points, 10);
  EXPECT_TRUE(seen.writes.empty()) << "no client deals online";
}

}  // namespace
}  // namespace online_test

namespace online_test {
namespace {

TEST_F(OnlineGame, TheTurnTimerAndTheSeatsFreshnessBarsAreDrawn) {
  const char* shots = std::getenv("DOMINOES_ONLINE_SHOTS");
  // The larger window is only for the saved picture. A variable that is set but empty counts as
  // unset, both here and at the end.
  if (shots && *shots) drv->resize(1080, 1920);
  json d = doc(0,
               {{kMe, {"00", "11", "23", "45", "16", "02"}},
                {kBob, {"33", "44", "05", "06"}},
                {kCat, {"55", "66", "14"}}},
               kBob, json{{"0", "34"}, {"L", "3"}, {"R", "4"}});
  // The turn began 10 s ago; Bob's heartbeat is 8 s old, Cat's 16 s.
  const long long now = kT + 10000;
  start(d, {{kMe, now}, {kBob, now - 8000}, {kCat, now - 16000}}, kT);
  drv->step(2);
  // What the players' nodes would have told the remote seats' cards.
  for (RealTime_PlayerProfile* card : game->all<RealTime_PlayerProfile>()) {
    // The test reaches no real service, so the cards are filled in by hand; otherwise the names
    // and pictures would be missing from the drawing.
    card->nickname = card->uid == kBob ? "Борис" : "Катя";
    card->picture = card->uid == kBob ? "Spr_profile_3" : "Spr_profile_5";
    card->sprite_ok = true;
  }
  // With the two frames above this makes 60, two seconds, which are added to each age in the
  // checks below.
  drv->step(58);
  auto* c = ctl();
  ASSERT_TRUE(c->turnLeft());
  // 10 s at the start plus 2 s of frames are 12 s of the 25 s limit, so 0.52 is left. The
  // tolerance of 0.02 is half a second.
  EXPECT_NEAR(*c->turnLeft(), 1 - 12000.0 / 25000, 0.02);
  auto* bob = dynamic_cast<Dominoes_player_online_other*>(Dominoes_seat(*game, kBob));
  auto* cat = dynamic_cast<Dominoes_player_online_other*>(Dominoes_seat(*game, kCat));
  ASSERT_TRUE(bob && cat);
  // The bars run over the 20 s after which a player is dropped. Bob is at 8 + 2 = 10 s, which
  // leaves 0.5, and Cat at 16 + 2 = 18 s, which leaves 0.1.
  EXPECT_NEAR(bob->freshness(), 1 - 10000.0 / 20000, 0.02);
  EXPECT_NEAR(cat->freshness(), 1 - 18000.0 / 20000, 0.02);
  // The bar's green where the timer stands, left of the screen's centre.
  const double top = Dominoes_ctrl(*game)->bottom_playersInfo;
  // Pixels are read in window coordinates, so the point has to be converted; the window's size
  // depends on whether a picture was asked for.
  const engine::Point p = game->guiToWindow(game->guiWidth() / 2 - 100, top);
  const engine::Colour px = drv->pixel(int(p.x), int(p.y));
  // Asking only that green leads red by more than 30 leaves room for blending and shading, where
  // an exact colour would not.
  EXPECT_GT(px.g, px.r + 30) << int(px.r) << "," << int(px.g) << "," << int(px.b);
  if (shots && *shots) {
    EXPECT_TRUE(drv->savePng(std::string(shots) + "/online-table.png"));
  }
}

}  // namespace
}  // namespace online_test
