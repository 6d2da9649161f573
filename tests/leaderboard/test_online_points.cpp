// The score service's client headless against the loopback stand-in: sign-in,
// awards and the saved points, the lists behind the popup, the country and
// the daily check.
#include <regex>

#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/pending_points.h"
#include "leaderboard/points_popup.h"
#include "leaderboard_fixture.h"
#include "table/hooks.h"

using leaderboard_test::LeaderboardTest;
using leaderboard_test::ScoreStandIn;
using leaderboard_test::topAnswer;
using nlohmann::json;

namespace {

ScoreStandIn::Answer code(int c) {
  return {200, json{{"status", {{"code", c}, {"message", "x"}}}}.dump()};
}

// Checks the three fields that go with a signed request. The hash is computed again from the uuid
// that was sent, so a hash made from another uuid fails.
void expectSigned(const json& body) {
  const std::string uuid = body.value("uuid", "");
  // Fourteen digits of time, a dash, then 32 characters. The ñ stands as an alternative of its own
  // because in UTF-8 it takes two bytes, and a bracket in a char regex would match only one of
  // them.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("^[0-9]{14}-((ñ)|[a-z0-9]){32}$"))) << uuid;
  EXPECT_EQ(body.value("hash", ""), Leaderboard_getHash(uuid));
  EXPECT_FALSE(body.value("token", "").empty());
}

}  // namespace

TEST_F(LeaderboardTest, SignInSendsTheFieldsStoresTheAnswerAndAsksTheServerTimeOnce) {
  auto& c = signedInController();
  const auto logins = standIn.calls("/userLogin");
  ASSERT_EQ(logins.size(), 1u);
  const json b = logins[0].json();
  EXPECT_EQ(b["appId"], 52008958);
  EXPECT_EQ(b["deviceId"], ScoreStandIn::kUid);
  EXPECT_EQ(b["googleId"], ScoreStandIn::kUid);
  EXPECT_EQ(b["userName"], "Игрок");
  EXPECT_EQ(b["userPhotoUrl"], "");
  EXPECT_EQ(b["userCity"], "") << "the sign-in does not wait for the country";
  expectSigned(b);
  EXPECT_EQ(c.userId, 77);
  auto stored = engine::readProtectedMap(kScoreLoginFile);
  // The id is written to a file so that the next run has it before its own sign-in; the last lines
  // of this test rely on that.
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["userId"], 77);
  ASSERT_TRUE(stepUntil([&] { return count("/server_timestamp") == 1; }));
  // The uuid's time now comes from the server's clock (the stand-in's is in 2024).
  ASSERT_TRUE(stepUntil([] { return Leaderboard_serverTimeKnown(); }));
  EXPECT_EQ(getCurrentTime().substr(0, 8), "20240209");
  c.countryArrived("RU");
  ASSERT_TRUE(
      stepUntil([&] { return count("/userLogin") == 2 && c.loginRequest == engine::kNone; }));
  EXPECT_EQ(standIn.calls("/userLogin")[1].json()["userCity"], "RU");
  EXPECT_EQ(c.userCity, "RU");
  EXPECT_EQ(count("/server_timestamp"), 1u) << "only the first sign-in of a run";
  // A later run starts with the stored id.
  c.destroy();
  drv->step();
  auto& again = game->create<OnlinePoints_controller>();
  // Read before any frame has run, so the 77 comes from the file and not from a new sign-in.
  EXPECT_EQ(again.userId, 77);
}

TEST_F(LeaderboardTest, RefusedSignInsAreRetriedWithBackoffAndNeedAUserId) {
  std::atomic<int> seen{0};
  answer([&](Answers& a) {
    // The first three answers each fail differently: an HTTP error, a missing userId, and "77" as
    // text instead of a number. A status of 200 alone is therefore not enough to count as signed
    // in.
    a.login = [&](const json&) -> ScoreStandIn::Answer {
      const int n = ++seen;
      if (n == 1) return {401, R"({"error": "token"})"};
      if (n == 2) return {200, R"({"userCity": ""})"};  // no "userId"
      if (n == 3) return {200, R"({"userId": "77"})"};  // not a number
      return {200, R"({"userId": 5, "userCity": ""})"};
    };
  });
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return count("/userLogin") >= 2; }, 200));
  EXPECT_FALSE(c.signedIn());
  // -4 is the id of a player who has never signed in; neither of the bad answers may replace it.
  EXPECT_EQ(c.userId, -4);
  // 1 s, 2 s, 4 s between tries: never a tight loop.
  ASSERT_TRUE(stepUntil([&] { return c.signedIn(); }, 1200));
  // Exactly four requests: three failures and the success, with waits of 1 + 2 + 4 = 7 seconds
  // between them.
  EXPECT_EQ(count("/userLogin"), 4u);
  EXPECT_EQ(c.userId, 5);
  // Success clears the count of tries, so old failures do not lengthen the wait after a later one.
  EXPECT_EQ(c.loginTries, 0);
}

TEST_F(LeaderboardTest, AwardAnswersSaveOrDropThePointsAndOnlyAcceptanceSettlesTheSaved) {
  // Each case starts with 30 saved and sends 30 + 5 = 35. Acceptance settles the 30 and leaves 0.
  // "Later" and HTTP 400 save the 5 as well, giving 35. A refusal or an unreadable 200 answer
  // drops the 5 and leaves 30. The 5xx codes, 429, 408 and a closed connection also leave 30, but
  // there the award waits to be sent again.
  const struct {
    const char* name;
    ScoreStandIn::Answer answer;
    int pendingAfter;  // with 30 saved before and an award of 5
    bool list;         // the weekly list is asked for
    bool unanswered;   // the outcome is unknown: the award waits to go again
    bool popup;        // the error popup: only for the service's own refusal
  } cases[] = {
      {"accepted", code(1), 0, true, false, false},
      {"later", code(100), 35, false, false, true},
      {"refused", code(2), 30, false, false, true},
      {"HTTP 400", {400, "{}"}, 35, false, false, true},
      {"HTTP 500", {500, "{}"}, 30, false, true, false},
      {"HTTP 504", {504, "{}"}, 30, false, true, false},
      {"HTTP 429", {429, "{}"}, 30, false, true, false},
      {"HTTP 408", {408, "{}"}, 30, false, true, false},
      {"no status", {200, R"({"ok": true})"}, 30, false, false, true},
      {"status without code", {200, R"({"status": {"message": "x"}})"}, 30, false, false, true},
      {"not JSON", {200, "<html>"}, 30, false, false, true},
      {"no answer at all", {200, "", true}, 30, false, true, false},
  };
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The file is deleted first so that the add below starts from nothing and returns exactly 30,
    // whatever the case before left.
    engine::deleteProtectedMap(kPendingPointsFile);
    ASSERT_EQ(PendingPoints_add(30), 30);
    answer([&](Answers& a) { a.add = [&](const json&) { return k.answer; }; });
    const std::size_t adds = count("/addScore"), lists = count("/getTopScore");
    game->destroyAll<Popup>();
    drv->step();
    Leaderboard_addScore(*game, 5, "match");
    ASSERT_TRUE(settled(c));
    ASSERT_EQ(count("/addScore"), adds + 1);
    const json sent = standIn.calls("/addScore").back().json();
    EXPECT_EQ(sent["points"], 35);
    EXPECT_EQ(sent["userId"], 77);
    EXPECT_EQ(sent["kind"], "match");
    expectSigned(sent);
    EXPECT_EQ(PendingPoints_get(), k.pendingAfter);
    // An award with an unknown outcome is held in memory and in a file alike. Its points are not
    // added to the saved ones, because the service may already have counted them.
    EXPECT_EQ(c.unconfirmed.size(), k.unanswered ? 1u : 0u);
    EXPECT_EQ(engine::protectedMapExists(kAwardsOnTheirWayFile), k.unanswered);
    // The waiting award is dropped by hand from both places; otherwise its resend would arrive
    // during the next case and upset the request counts.
    c.unconfirmed.clear();
    engine::deleteProtectedMap(kAwardsOnTheirWayFile);
    EXPECT_EQ(count("/getTopScore") - lists, k.list ? 1u : 0u);
    auto* p = game->first<Popup_ok>();
    // An award that is only waiting for a resend opens no popup, since the player has lost nothing
    // yet.
    ASSERT_EQ(p != nullptr, k.popup);
    if (p) {
      EXPECT_EQ(p->title, "ERROR");
      EXPECT_EQ(p->text, kAwardErrorText);
    }
  }
}

// An online match's points show once the service takes them; a match it
// does not pay for (the others left, nobody else moved) shows nothing.
TEST_F(LeaderboardTest, AnOnlineMatchsPopupOpensOnlyForAnAcceptedAward) {
  // In the table of the test above, code 2 brings the error popup. For this online match it brings
  // no popup at all, while "later" still reports an error.
  const struct {
    const char* name;
    ScoreStandIn::Answer answer;
    bool points;  // the points popup opens
    bool error;   // the error popup opens
  } cases[] = {
      {"accepted", code(1), true, false},
      {"refused: played alone",
       {200,
        R"({"status": {"code": 2, "message": "Fewer than two players played this match to the end with moves of their own"}})"},
       false,
       false},
      {"later", code(100), false, true},
  };
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    answer([&](Answers& a) { a.add = [&](const json&) { return k.answer; }; });
    game->destroyAll<Popup>();
    drv->step();
    Leaderboard_addScore(*game, 200, "match", "KQ7WZ2", true);
    // Checked before a single frame has run, so the popup cannot have been opened by the call
    // itself.
    EXPECT_EQ(game->first<Leaderboard_popup_points>(), nullptr) << "not before the answer";
    ASSERT_TRUE(settled(c));
    EXPECT_EQ(standIn.calls("/addScore").back().json()["roomID"], "KQ7WZ2");
    auto* p = game->first<Leaderboard_popup_points>();
    ASSERT_EQ(p != nullptr, k.points);
    if (p) {
      EXPECT_EQ(p->points, 200);
      EXPECT_EQ(p->roomID, "KQ7WZ2");
      // The popup opened by the winner's hook sends an award of its own. This one must not, or the
      // 200 points would be sent a second time.
      const std::size_t adds = count("/addScore");
      drv->step(5);
      EXPECT_EQ(count("/addScore"), adds) << "the popup's award is the one already taken";
    }
    bool error = false;
    for (auto* q : game->all<Popup_ok>())
      if (q->title == "ERROR") error = true;
    EXPECT_EQ(error, k.error);
    c.unconfirmed.clear();
    // After "later" the 200 points are saved and would ride along with the next award; settling
    // the whole amount leaves none.
    PendingPoints_settle(PendingPoints_get());
  }
}

TEST_F(LeaderboardTest, AnUnansweredAwardGoesAgainWithTheSameUuidAlsoInTheNextRun) {
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  ASSERT_EQ(PendingPoints_add(30), 30);
  std::atomic<int> adds{0};
  answer([&](Answers& a) {
    a.add = [&](const json&) -> ScoreStandIn::Answer {
      // The first try loses its answer, the second meets a proxy error and the third is accepted,
      // the last one in the next run.
      const int n = ++adds;
      if (n == 1) return {200, "", true};  // lost on the way back
      if (n == 2) return {502, "{}"};
      return code(1);
    };
  });
  Leaderboard_addScore(*game, 5, "match");
  ASSERT_TRUE(stepUntil([&] { return c.unconfirmed.size() == 1; }));
  EXPECT_EQ(PendingPoints_get(), 30) << "neither counted nor saved twice";
  // Resent after 2 s; the proxy's error keeps it waiting.
  ASSERT_TRUE(stepUntil([&] { return adds == 2 && c.unconfirmed.size() == 1; }, 200));
  // The game quits before the next try: the next run sends it again.
  c.destroy();
  game->destroyAll<Popup>();
  drv->step();
  ASSERT_TRUE(engine::protectedMapExists(kAwardsOnTheirWayFile));
  auto& again = game->create<OnlinePoints_controller>();
  // The award is read back as soon as the controller is created, before its sign-in.
  EXPECT_EQ(again.unconfirmed.size(), 1u);
  ASSERT_TRUE(stepUntil([&] { return again.signedIn(); }));
  ASSERT_TRUE(settled(again));
  EXPECT_TRUE(again.unconfirmed.empty());
  // The 35 sent were 30 saved and 5 new. The 30 stayed on the device until the acceptance, which
  // now settles them, even though it came in another run.
  EXPECT_EQ(PendingPoints_get(), 0) << "the saved points it carried are settled";
  EXPECT_FALSE(engine::protectedMapExists(kAwardsOnTheirWayFile));
  EXPECT_EQ(game->first<Popup_ok>(), nullptr) << "a service that did not answer says nothing";
  const auto sent = standIn.calls("/addScore");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& call : sent) {
    const json b = call.json();
    // The same uuid on all three sends is what lets the service recognise a repeat and count the
    // 35 points once.
    EXPECT_EQ(b["uuid"], sent[0].json()["uuid"]);
    EXPECT_EQ(b["points"], 35);
    EXPECT_EQ(b["kind"], "match");
    expectSigned(b);
  }
  // A new award now carries nothing that is still on its way.
  Leaderboard_addScore(*game, 4);
  ASSERT_TRUE(settled(again));
  // Just the 4: with the saved 30 settled, nothing else may ride along.
  EXPECT_EQ(standIn.calls("/addScore").back().json()["points"], 4);
}

TEST_F(LeaderboardTest, OfflineAMatchsPointsWaitWithoutAnErrorPopup) {
  // No server where the score service should be: the award fails to go, is
  // kept, says nothing, and goes once the service answers again.
  const struct {
    const char* name;
    bool signedInBefore;
  } cases[] = {{"signed in, then the server is gone", true}, {"no server from the start", false}};
  Leaderboard_installPointsHook();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    game->destroyAll<OnlinePoints_controller>();
    game->destroyAll<Popup>();
    drv->step();
    // An award left in the file by the case before would be loaded by the new controller and make
    // two unconfirmed ones.
    engine::deleteProtectedMap(kAwardsOnTheirWayFile);
    const std::size_t adds = count("/addScore");
    OnlinePoints_controller* c = nullptr;
    if (k.signedInBefore) {
      c = &signedInController();
      ASSERT_TRUE(settled(*c));
    }
    ::setenv("DOMINOES_SCORE_BASE", "http://127.0.0.1:1", 1);
    // In the second case the controller first comes to life with the dead address already set, so
    // it has had no chance to sign in.
    if (!c) c = &game->create<OnlinePoints_controller>();
    Dominoes_pointsHook(*game, 25);
    ASSERT_TRUE(stepUntil([&] { return c->unconfirmed.size() == 1; }));
    drv->step(90);  // a resend or two, to no server either
    for (Popup_ok* p : game->all<Popup_ok>()) EXPECT_NE(p->title, "ERROR") << p->text;
    // The points popup is itself a Popup_ok, so exactly one in the list means that no message
    // popup was added to it.
    EXPECT_EQ(game->all<Popup_ok>().size(), 1u) << "the points popup alone";
    EXPECT_TRUE(engine::protectedMapExists(kAwardsOnTheirWayFile));
    ::setenv("DOMINOES_SCORE_BASE", standIn.base().c_str(), 1);
    // The frame limit is generous because the waits between tries have grown while the server was
    // away, and the sign-in may have to succeed as well.
    ASSERT_TRUE(stepUntil([&] { return c->signedIn() && c->unconfirmed.empty(); }, 3000));
    ASSERT_TRUE(settled(*c));
    ASSERT_EQ(count("/addScore"), adds + 1);
    EXPECT_EQ(standIn.calls("/addScore").back().json()["points"], 25);
    EXPECT_FALSE(engine::protectedMapExists(kAwardsOnTheirWayFile));
  }
}

TEST_F(LeaderboardTest, TheFirstSignInGoesOnTheServersClockNotTheDevices) {
  // The stand-in's clock is in 2024, the device's is not: a uuid on the
  // device's clock would be refused.
  answer([&](Answers& a) {
    a.login = [&](const json& b) -> ScoreStandIn::Answer {
      if (b.value("uuid", "").substr(0, 8) != Leaderboard_timeText(serverMs).substr(0, 8))
        return {401, R"({"error": "time"})"};
      return {200, R"({"userId": 77, "userCity": ""})"};
    };
  });
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn(); }));
  // One request is enough only if the server's time was known before the uuid was made. A refused
  // try would raise this count and start the wait between tries.
  EXPECT_EQ(count("/userLogin"), 1u) << "signed in at the first try";
  EXPECT_EQ(count("/server_timestamp"), 1u) << "the daily check uses the same answer";
  EXPECT_EQ(c.loginTries, 0);
}

TEST_F(LeaderboardTest, SavedPointsAreCappedAndRideWithOneAwardAtATime) {
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  answer([&](Answers& a) { a.add = [&](const json&) { return code(100); }; });
  ASSERT_EQ(PendingPoints_add(9990), 9990);
  Leaderboard_addScore(*game, 25);
  ASSERT_TRUE(settled(c));
  // 9990 + 25 = 10015 is more than may be saved, so the rest is lost. The cap limits what is kept
  // on the device, not what one request may carry: the line below finds all 10015 sent.
  EXPECT_EQ(PendingPoints_get(), kPendingPointsCap);
  EXPECT_EQ(standIn.calls("/addScore").back().json()["points"], 9990 + 25);
  // Two awards at once: only the first carries the saved points.
  answer([&](Answers& a) { a.add = [&](const json&) { return code(1); }; });
  // Both awards are made before a frame runs. The first takes the saved points with it, and the
  // second must see that they are already on their way.
  Leaderboard_addScore(*game, 5);
  Leaderboard_addScore(*game, 7);
  ASSERT_TRUE(settled(c));
  const auto adds = standIn.calls("/addScore");
  ASSERT_GE(adds.size(), 3u);
  int total = 0;
  for (std::size_t i = adds.size() - 2; i < adds.size(); ++i)
    total += adds[i].json()["points"].get<int>();
  // 5 + 7 = 12 on top of the saved points counted once; if both awards had carried them, the sum
  // would hold the cap twice. Adding the two up also spares the test from knowing which request
  // arrived first.
  EXPECT_EQ(total, kPendingPointsCap + 12);
  EXPECT_EQ(PendingPoints_get(), 0);
  // Once nothing is saved the file itself is removed, not left with a zero.
  EXPECT_FALSE(engine::protectedMapExists(kPendingPointsFile));
}

TEST_F(LeaderboardTest, AnAwardBeforeAnySignInGoesWithMinusFour) {
  auto& c = game->create<OnlinePoints_controller>();
  answer([&](Answers& a) { a.add = [&](const json&) { return code(100); }; });
  // Called right after the controller is created, before any frame, so no sign-in can have given
  // it an id. The award still goes out and is not held back.
  c.Leaderboard_addScore(5);
  ASSERT_TRUE(settled(c));
  EXPECT_EQ(standIn.calls("/addScore")[0].json()["userId"], -4);
  EXPECT_EQ(PendingPoints_get(), 5);
}

TEST_F(LeaderboardTest, TheWinnersHookOpensThePointsPopupWhichAwardsAtOnce) {
  auto& c = signedInController();
  Leaderboard_installPointsHook();
  Dominoes_pointsHook(*game, 880);
  auto* p = game->first<Leaderboard_popup_points>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->points, 880);
  // No button is pressed: the popup sends the award by itself within a few frames of opening.
  ASSERT_TRUE(stepUntil([&] { return count("/addScore") == 1; }, 30));
  EXPECT_EQ(standIn.calls("/addScore")[0].json()["points"], 880);
  // An award without an online match leaves the field out altogether instead of sending an empty
  // one.
  EXPECT_FALSE(standIn.calls("/addScore")[0].json().contains("roomID"));
  ASSERT_TRUE(settled(c));
  // The fixture's answer accepts the award, and that acceptance is what asks for the weekly list.
  EXPECT_EQ(standIn.calls("/getTopScore").back().json()["type"], "WEEK");
}

TEST_F(LeaderboardTest, TheListOfAnAcceptedAwardOpensOnceThePointsPopupIsClosed) {
  // After the winner popup the game moves on to another screen (the stage
  // choice, or the follow-up room online) while the points popup stays up;
  // the list, asked for at once, opens after it wherever the player is.
  const struct {
    const char* name;
    bool screenChange;  // before the points popup is closed
    bool openBefore;    // a leaderboard popup is open already: it is refreshed
  } cases[] = {
      {"on the same screen", false, false},
      {"after a change of screen", true, false},
      {"an open leaderboard is refreshed", false, true},
  };
  game->screens().add("vsCPU_select", [](engine::Game&) {});
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  Leaderboard_installPointsHook();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    game->destroyAll<Popup>();
    game->goTo("Plain");
    drv->step(2);
    Leaderboard_view* before = nullptr;
    if (k.openBefore) {
      Leaderboard_getTopScore(*game, "WEEK", "");
      ASSERT_TRUE(settled(c));
      ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() != nullptr; }));
      // Kept to compare by address further down, which shows that the open popup was reused and
      // not replaced by a new one.
      before = game->first<Leaderboard_view>();
    }
    const std::size_t lists = count("/getTopScore");
    answer([&](Answers& a) {
      // A list of 30 players with the player at place 20. It shows 21 rows, so rows left over from
      // an older list would show up in the count.
      a.top = [](const json&) { return ScoreStandIn::Answer{200, topAnswer(30, 20).dump()}; };
    });
    Dominoes_pointsHook(*game, 25);
    ASSERT_TRUE(stepUntil([&] { return count("/getTopScore") == lists + 1; }));
    ASSERT_TRUE(settled(c));
    if (k.screenChange) {
      game->goTo("vsCPU_select");
      drv->step(2);
    }
    auto* points = game->first<Leaderboard_popup_points>();
    ASSERT_NE(points, nullptr) << "the points stay on show";
    if (before) {
      ASSERT_EQ(game->first<Leaderboard_view>(), before);
      EXPECT_EQ(game->all<Leaderboard_holder>().size(), 21u) << "refreshed in place";
    } else {
      // The list may already exist behind the points popup, but only paused, so it takes no taps
      // yet.
      for (Leaderboard_view* v : game->all<Leaderboard_view>())
        EXPECT_TRUE(v->paused) << "not over the points";
    }
    game->destroyAll<Leaderboard_popup_points>();
    // Existing is not enough here: the list must also have become interactive once the points
    // popup has gone.
    ASSERT_TRUE(stepUntil([&] {
      auto* v = game->first<Leaderboard_view>();
      return v && v->interactive();
    }));
    // A single view in all three cases, so neither the screen change nor the refresh may leave a
    // second one behind.
    EXPECT_EQ(game->all<Leaderboard_view>().size(), 1u);
    EXPECT_EQ(game->all<Leaderboard_holder>().size(), 21u);
    Leaderboard_holder* mine = nullptr;
    for (auto* r : game->all<Leaderboard_holder>())
      if (r->mine) mine = r;
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->userPlace, 20);
  }
}

TEST_F(LeaderboardTest, ListsBuildThePopupAndAFailedListClosesIt) {
  answer([&](Answers& a) {
    a.top = [&](const json&) { return ScoreStandIn::Answer{200, topAnswer(100, 57).dump()}; };
  });
  auto& c = signedInController();
  Leaderboard_getTopScore(*game, "WEEK", "");
  ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() != nullptr; }));
  ASSERT_TRUE(settled(c));
  auto* v = game->first<Leaderboard_view>();
  // The popup slides in first; positions are read only when it has stopped.
  ASSERT_TRUE(stepUntil([&] { return !v->goingToCenter; }));
  const auto rows = game->all<Leaderboard_holder>();
  EXPECT_EQ(rows.size(), 21u);
  EXPECT_EQ(game->all<Leaderboard_holder_separation>().size(), 1u);
  EXPECT_TRUE(engine::protectedMapExists("Leaderboard_WEEK.dat"));
  // The place is stored with the list so that the next answer for the same period can be compared
  // with it.
  EXPECT_EQ((*engine::readProtectedMap("Leaderboard_WEEK.dat"))["value"], 57);
  // The player's row stands in the middle of the list.
  Scroll_GUI* s = v->scroll.get();
  ASSERT_NE(s, nullptr);
  Leaderboard_holder* mine = nullptr;
  for (auto* r : rows)
    if (r->mine) mine = r;
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->userPlace, 57);
  EXPECT_NEAR(Scroll_getPos(*s), mine->Ystart - Leaderboard_view::kListH / 2 + 55, 0.5);
  // Another period: rows go at once, the answer brings them back with the rank change.
  answer([&](Answers& a) {
    a.top = [&](const json&) { return ScoreStandIn::Answer{200, topAnswer(100, 52).dump()}; };
  });
  v->ins_week.get()->selected = false;  // press WEEK again as if another period were chosen
  v->selectPeriod("MONTH");
  // With the rows gone, those seen after the next answer must have been built from that answer.
  v->clearRows();
  EXPECT_TRUE(game->all<Leaderboard_holder>().empty());
  Leaderboard_getTopScore(*game, "WEEK", "");
  ASSERT_TRUE(settled(c));
  ASSERT_TRUE(stepUntil([&] { return !game->all<Leaderboard_holder>().empty(); }));
  EXPECT_EQ(v->selectedPeriod(), "WEEK") << "the answer selects its period";
  // The stored place was 57 and the new one is 52, so the player's row shows a rise of 57 - 52 =
  // 5. The other rows show no change.
  for (auto* r : game->all<Leaderboard_holder>()) EXPECT_EQ(r->rating_update_dif, r->mine ? 5 : 0);
  // A refused list closes the popup with the error.
  answer([&](Answers& a) { a.top = [&](const json&) { return code(2); }; });
  Leaderboard_getTopScore(*game, "MONTH", "");
  ASSERT_TRUE(settled(c));
  ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() == nullptr; }));
  auto* p = game->first<Popup_ok>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, kListErrorText);
}

TEST_F(LeaderboardTest, TheLocationToggleAsksTheCountryAndBack) {
  // Written before the list opens, because the toggle takes the country it offers from this file.
  ASSERT_TRUE(engine::writeProtectedMap(kGeoFile, {{"country", "RU"}}));
  auto& c = signedInController();
  Leaderboard_getTopScore(*game, "WEEK", "");
  ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() != nullptr; }));
  auto* v = game->first<Leaderboard_view>();
  ASSERT_TRUE(stepUntil([&] { return v->interactive(); }));
  ASSERT_TRUE(settled(c));
  Leaderboard_location* loc = v->ins_location.get();
  ASSERT_NE(loc, nullptr);
  // The label names what a tap would switch to, not what is shown: "RU" while the list is
  // worldwide, and the worldwide text once the country's list is on show.
  EXPECT_EQ(loc->text, "RU");
  const std::size_t before = count("/getTopScore");
  drv->tapGui(loc->x, loc->y);
  ASSERT_TRUE(settled(c));
  ASSERT_EQ(count("/getTopScore"), before + 1);
  EXPECT_EQ(standIn.calls("/getTopScore").back().json()["userCity"], "RU");
  EXPECT_EQ(loc->text, kWorldwideText);
  drv->tapGui(loc->x, loc->y);
  ASSERT_TRUE(settled(c));
  // A worldwide request leaves the field out; an empty userCity is not sent in its place.
  EXPECT_FALSE(standIn.calls("/getTopScore").back().json().contains("userCity"));
  // A period button asks that period for the toggle's key.
  drv->tapGui(v->ins_year.get()->x, v->ins_year.get()->y);
  // The button for the year asks for the type "TOTAL", so the button's name and the value sent
  // differ.
  ASSERT_TRUE(settled(c));
  EXPECT_EQ(standIn.calls("/getTopScore").back().json()["type"], "TOTAL");
  // OK closes it.
  drv->tapGui(v->x + v->ok_dx, v->y + v->line_y);
  ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() == nullptr; }));
  // The toggle is an entity of its own and has to go together with the popup.
  EXPECT_EQ(game->first<Leaderboard_location>(), nullptr);
}

TEST_F(LeaderboardTest, ABadGoogleIdNeverBecomesADatabasePath) {
  json a = topAnswer(5, 0);
  // Each id would bend the path in its own way: upwards, into a further segment, into a query, to
  // no name at all, or through an encoded slash.
  const char* bad[] = {"../Blocked", "a/b", "x.json?auth=", "", "Users%2Fme"};
  for (int i = 0; i < 5; ++i) a["ratingDatas"][i]["googleId"] = bad[i];
  answer([&](Answers& x) {
    x.top = [a](const json&) { return ScoreStandIn::Answer{200, a.dump()}; };
  });
  auto& c = signedInController();
  Leaderboard_getTopScore(*game, "WEEK", "");
  ASSERT_TRUE(settled(c));
  ASSERT_TRUE(stepUntil([&] { return game->all<Leaderboard_holder>().size() == 5u; }));
  // Gives a picture request time to go out; looking straight away could pass before a row had
  // tried to read anything.
  drv->step(30);
  for (const auto& call : standIn.calls())
    if (call.path.rfind("/db/", 0) == 0) ADD_FAILURE() << "read " << call.path;
  // A row whose id is refused keeps the built-in default picture and still appears in the list.
  for (auto* r : game->all<Leaderboard_holder>()) EXPECT_EQ(r->shownPicture(), "Spr_profile_1");
}

TEST_F(LeaderboardTest, RowsReadGoodPlayersPicturesOnce) {
  auto& c = signedInController();
  Leaderboard_getTopScore(*game, "WEEK", "");
  ASSERT_TRUE(settled(c));
  // Waits until all ten rows have left the default picture, so every read has been answered before
  // the requests are counted.
  ASSERT_TRUE(stepUntil([&] {
    const auto rows = game->all<Leaderboard_holder>();
    return rows.size() == 10u && std::all_of(rows.begin(), rows.end(), [](Leaderboard_holder* r) {
             return r->shownPicture() != "Spr_profile_1";
           });
  }));
  // One request in spite of the many frames the row was on show, so a row does not ask again on
  // each step.
  EXPECT_EQ(count("/db/Users/uid3.json"), 1u);
}

TEST_F(LeaderboardTest, TheCountryIsTwoLettersAfterTheTokenInThreeTriesAtMost) {
  const struct {
    const char* name;
    ScoreStandIn::Answer answer;
    bool stored;
  } cases[] = {
      {"a code", {200, "DE"}, true},         {"an error text", {200, "error: no database"}, false},
      {"lower case", {200, "de"}, false},    {"three letters", {200, "DEU"}, false},
      {"a line end", {200, "DE\n"}, false},  {"HTTP 500", {500, "{}"}, false},
      {"no answer", {200, "", true}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    engine::deleteProtectedMap(kGeoFile);
    answer([&](Answers& a) { a.geo = [&](const json&) { return k.answer; }; });
    const std::size_t before = count("/geoLocation_set");
    auto& g = game->create<GeoLocation>();
    // The reference turns empty when the entity is destroyed. GeoLocation removes itself after
    // storing a country or giving up, so this is how the test sees that it has finished.
    engine::Ref<GeoLocation> ref(&g);
    ASSERT_TRUE(stepUntil([&] { return !ref; }, 600));
    const std::size_t calls = count("/geoLocation_set") - before;
    // A good answer ends the matter after one request; each of the others leads to three tries and
    // then nothing stored.
    EXPECT_EQ(calls, k.stored ? 1u : 3u);
    EXPECT_FALSE(standIn.calls("/geoLocation_set").back().json().value("token", "").empty());
    EXPECT_EQ(GeoLocation_country(), k.stored ? "DE" : "");
  }
  // Stored once, never asked again.
  ASSERT_TRUE(engine::writeProtectedMap(kGeoFile, {{"country", "DE"}}));
  const std::size_t before = count("/geoLocation_set");
  auto& g = game->create<GeoLocation>();
  engine::Ref<GeoLocation> ref(&g);
  // Long enough for a request to show up in the count, and the entity must have removed itself by
  // then.
  drv->step(40);
  EXPECT_FALSE(ref);
  EXPECT_EQ(count("/geoLocation_set"), before);
  // A file without "country" (or with a bad one) is fetched again.
  engine::writeProtectedMap(kGeoFile, {{"country", "../x"}});
  answer([&](Answers& a) { a.geo = [](const json&) { return ScoreStandIn::Answer{200, "RU"}; }; });
  game->create<GeoLocation>();
  ASSERT_TRUE(stepUntil([] { return GeoLocation_country() == "RU"; }));
}

TEST_F(LeaderboardTest, TheCountryArrivingSignsInAgainWithIt) {
  auto& c = game->create<OnlinePoints_controller>();
  game->create<GeoLocation>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn() && c.userCity == "RU"; }));
  const auto logins = standIn.calls("/userLogin");
  // The country may arrive before or after the first sign-in, so there can be one sign-in or more;
  // only the last one must carry it.
  ASSERT_GE(logins.size(), 1u);
  EXPECT_EQ(logins.back().json()["userCity"], "RU");
}

TEST_F(LeaderboardTest, ANewNameSignsInAgainAtOnce) {
  const struct {
    const char* name;
    bool whileSigningIn;  // renamed while the first sign-in is on its way
  } cases[] = {{"once signed in", false}, {"while the sign-in is on its way", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    game->destroyAll<OnlinePoints_controller>();
    drv->step();
    // The case before leaves the new name in the profile, and setting that name again would change
    // nothing and cause no sign-in.
    Profile_setNickname(kDefaultNickname);
    const std::size_t before = count("/userLogin");
    auto& c = game->create<OnlinePoints_controller>();
    if (k.whileSigningIn) {
      ASSERT_TRUE(stepUntil([&] { return c.loginRequest != engine::kNone; }));
    } else {
      ASSERT_TRUE(stepUntil([&] { return c.signedIn() && c.loginRequest == engine::kNone; }));
    }
    // In the second case the request has been started but not yet recorded, so the new name
    // arrives in the middle of the sign-in.
    ASSERT_EQ(count("/userLogin"), before + (k.whileSigningIn ? 0 : 1));
    Profile_setNickname("Вася");
    // Both cases end with two sign-ins. A request under way is not altered: it finishes with the
    // old name, and a second one follows with the new name.
    ASSERT_TRUE(stepUntil(
        [&] { return count("/userLogin") == before + 2 && c.loginRequest == engine::kNone; }));
    const auto logins = standIn.calls("/userLogin");
    EXPECT_EQ(logins[before].json()["userName"], kDefaultNickname);
    EXPECT_EQ(logins[before + 1].json()["userName"], "Вася");
    expectSigned(logins[before + 1].json());
    EXPECT_EQ(c.myNickname, "Вася");
    // The same name again changes nothing.
    Profile_setNickname("Вася");
    drv->step(30);
    EXPECT_EQ(count("/userLogin"), before + 2);
  }
}

TEST_F(LeaderboardTest, TheDailyCheckOpensTheRewardAtTheMenuOncePerDay) {
  // Noon UTC on 9 February 2024, so the second run, one hour later, still falls on the same day.
  const long long day0 = 1707480000000LL;
  const struct {
    long long ms;
    bool opens;
    int points;
  } runs[] = {
      {day0, true, 5},                   // first ever
      {day0 + 3600000, false, 0},        // again the same day
      {day0 + 86400000, true, 10},       // next day
      {day0 + 3 * 86400000LL, true, 5},  // a day missed
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.ms);
    game->destroyAll<OnlinePoints_controller>();
    game->destroyAll<Popup>();
    drv->step();
    game->goTo("MainMenu");
    drv->step();
    // Set before the controller exists, because the controller asks for the time only once in a
    // run.
    serverMs = r.ms;
    const std::size_t adds = count("/addScore"), stamps = count("/server_timestamp");
    auto& c = signedInController();
    ASSERT_TRUE(stepUntil([&] {
      return count("/server_timestamp") == stamps + 1 && c.timestampRequest == engine::kNone;
    }));
    // The popup needs a few frames after the answer, and the runs without a reward need them too,
    // so that its absence means something.
    drv->step(3);
    DailyReward* d = game->first<DailyReward>();
    ASSERT_EQ(d != nullptr, r.opens);
    if (!r.opens) continue;
    EXPECT_EQ(d->value, r.points);
    ASSERT_TRUE(settled(c));
    ASSERT_EQ(count("/addScore"), adds + 1);
    const json sent = standIn.calls("/addScore").back().json();
    EXPECT_EQ(sent["points"], r.points);
    EXPECT_EQ(sent["kind"], "daily");
  }
  // A bad answer says so and writes nothing.
  engine::deleteProtectedMap(kDailyLastDayFile);
  game->destroyAll<OnlinePoints_controller>();
  game->destroyAll<Popup>();
  drv->step();
  answer([&](Answers& a) {
    // The answer is valid JSON with status 200 but has no "timestamp" field.
    a.timestamp = [](const json&) { return ScoreStandIn::Answer{200, R"({"time": 1})"}; };
  });
  signedInController();
  ASSERT_TRUE(stepUntil([&] {
    auto* p = game->first<Popup_ok>();
    return p && p->title == "Error";
  }));
  EXPECT_EQ(game->first<Popup_ok>()->text, "Please open again for your daily reward");
  EXPECT_FALSE(engine::protectedMapExists(kDailyLastDayFile));
}

TEST_F(LeaderboardTest, ADueRewardWaitsForTheMenu) {
  game->goTo("Plain");
  drv->step();
  auto& c = signedInController();
  ASSERT_TRUE(stepUntil(
      [&] { return count("/server_timestamp") == 1 && c.timestampRequest == engine::kNone; }));
  drv->step(5);
  // The check has been answered, so only the screen is holding the reward back.
  EXPECT_EQ(game->first<DailyReward>(), nullptr) << "not over another screen";
  game->goTo("MainMenu");
  // Going to the menu is enough: the reward opens within ten frames in the same run, with no new
  // controller made.
  ASSERT_TRUE(stepUntil([&] { return game->first<DailyReward>() != nullptr; }, 10));
}
