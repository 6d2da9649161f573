// The matchmaking room driven headless: polling, the stages and their buttons,
// the ways out, the background watcher.
#include <cstdlib>
#include <mutex>

#include "../support/game_doc.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "online/room_screen.h"
#include "online/room_watcher.h"
#include "online_fixture.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/hooks.h"
#include "ui/buttons.h"
#include "ui/popup.h"
#include "ui/view_scaler.h"

using nlohmann::json;
using nlohmann::ordered_json;
using online_test::OnlineTest;
using online_test::RoomStandIn;

namespace {

constexpr const char* kMe = RoomStandIn::kUid;

// The room service's side of one room: the record the viewer request answers with.
struct RoomService {
  // Held by handler() while it builds an answer and by set() while it swaps the record, so a poll
  // sees either the old record or the new one, not a mix. A test that changes a flag while polls
  // are running must hold it too.
  std::mutex m;
  ordered_json record;
  // Makes a viewer request answer 200 with the error "not_exists" and without an "onlineRoom" key;
  // the record is then ignored.
  bool missing = false;
  // Checked before missing: a viewer request gets no usable answer, whatever the record holds.
  bool silent = false;
  // The returned function keeps a pointer to this object, so it may be called only while the
  // RoomService lives. It reads the fields at each call, so later changes show up without
  // installing the handler again.
  RoomStandIn::Handler handler() {
    return [this](const std::string& fn, const json&) {
      std::lock_guard lock(m);
      // Any other function succeeds with a neutral body. It carries no roomID, so tests that
      // create a room wrap this handler and answer "onlineRoom_create" themselves.
      if (fn != "onlineRoom_viewer") return RoomStandIn::Answer{200, R"({"event":"X"})"};
      if (silent) return RoomStandIn::Answer{200, "", true};
      ordered_json a = {{"event", "OnlineRoom_viewer"}, {"roomID", "RMQ234"}};
      if (missing)
        a["error"] = "not_exists";
      else
        a["onlineRoom"] = record;
      return RoomStandIn::Answer{200, a.dump()};
    };
  }
  void set(ordered_json r) {
    std::lock_guard lock(m);
    record = std::move(r);
  }
};

// Builds one room record. With confirmed left null the "confirmed" key is absent altogether, which
// is how a waiting room looks; a map such as {"host1": 0, kMe: 1} lists the players asked, with 1
// for an acceptance.
ordered_json record(const std::string& status, const std::string& admin,
                    std::vector<std::string> viewers, ordered_json confirmed = nullptr,
                    int maxPlayers = 4, double time = 1.7e12) {
  ordered_json r = ordered_json::object();
  r["admin"] = {{"uid", admin}};
  r["status"] = status;
  r["name"] = "Комната";
  r["matchInitData"] = {{"rules", 1}, {"maxPlayers", maxPlayers}};
  r["viewers"] = ordered_json::object();
  // All viewers share one time, so no card differs from another by its age. The countdown test
  // relies on the default value as the server's time.
  for (const auto& v : viewers) r["viewers"][v] = time;
  if (!confirmed.is_null()) r["confirmed"] = confirmed;
  return r;
}

}  // namespace

class RoomTest : public OnlineTest {
 protected:
  // Opens the room screen on a given record. The record and the handler are in place before the
  // screen opens, so the very first poll already gets this record. A failed assertion here returns
  // from this helper only, not from the calling test.
  void enter(ordered_json first) {
    svc.set(std::move(first));
    standIn.setHandler(svc.handler());
    OnlineRoom_goTo(*game, "RMQ234", "Online_matchmaking");
    drv->step(2);
    ctl = game->first<Dominoes_Online_Matchmaking_controller>();
    ASSERT_NE(ctl, nullptr);
  }
  // Sets the record and waits until the room has taken it.
  void next(ordered_json r) {
    // Counted before the record is swapped, so polls made after the swap are certain to count as
    // new ones.
    const std::size_t polls = standIn.calls("onlineRoom_viewer").size();
    svc.set(std::move(r));
    const std::string screen = game->screen();
    // Two further polls are awaited because the next one goes out after the one before has been
    // dealt with: from 5 counted polls the wait lasts until 7. A change of screen ends the wait as
    // well, since a record such as "playing" makes the client leave the room.
    ASSERT_TRUE(stepUntil(
        [&] { return calls("onlineRoom_viewer") >= polls + 2 || game->screen() != screen; }, 600));
    drv->step(3);
  }
  std::size_t calls(const char* fn) const { return standIn.calls(fn).size(); }
  RoomService svc;
  // Looked up again by each enter(). It is for use only while that room screen is up; tests that
  // leave the room look at the game's screen instead.
  Dominoes_Online_Matchmaking_controller* ctl = nullptr;
};

TEST_F(RoomTest, AdminWaitsExcludesAndTheFullRoomAsksToStartByItself) {
  // Three places, so that two viewers are enough to start by hand while the room is still open,
  // and the third one fills it.
  enter(record("waiting", kMe, {kMe}, nullptr, 3));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 1; }));
  auto* start = game->first<Dominoes_Online_Matchmaking_StartResquest>();
  ASSERT_NE(start, nullptr);
  // One player alone leaves the button disabled; the second viewer's arrival enables the same
  // button object below.
  EXPECT_FALSE(start->able);
  EXPECT_TRUE(ctl->card(kMe)->admin);
  next(record("waiting", kMe, {kMe, "other2"}, nullptr, 3));
  ASSERT_EQ(ctl->cards().size(), 2u);
  EXPECT_TRUE(start->able);
  // The admin's tap excludes another player (not the admin's own card).
  auto* other = ctl->card("other2");
  // A tap toggles the listed flag of another player's card, so the same tap serves to exclude and
  // to bring back.
  drv->tapGui(other->x, other->y);
  drv->tapGui(ctl->card(kMe)->x, ctl->card(kMe)->y);
  EXPECT_FALSE(other->listed);
  EXPECT_TRUE(ctl->card(kMe)->listed);
  drv->tapGui(other->x, other->y);
  EXPECT_TRUE(other->listed);
  // A lone listed player cannot start.
  drv->tapGui(other->x, other->y);
  // Two viewers are present, but with "other2" excluded only the admin is listed. The button
  // answers with a popup and no request leaves.
  drv->tapGui(start->x, start->y);
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_ok>() != nullptr; }));
  EXPECT_EQ(calls("onlineRoom_startRequest"), 0u);
  game->first<Popup_ok>()->exit_ = true;
  // The popup has to be gone before the card is tapped again, so that the tap does not meet an
  // open popup.
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  drv->tapGui(other->x, other->y);  // listed again
  // The third player fills the room: the request goes out by itself, with everyone listed.
  next(record("waiting", kMe, {kMe, "other2", "other3"}, nullptr, 3));
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_startRequest") == 1; }));
  const auto body = standIn.calls("onlineRoom_startRequest")[0].json();
  // The list is dumped and parsed again to compare it as plain json. The extra parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json::parse(body["playerList"].dump()), (json{kMe, "other2", "other3"}));
  EXPECT_EQ(body["roomID"], "RMQ234");
}

TEST_F(RoomTest, ConfirmationsGiveTheListedPlayerAcceptAndRefuse) {
  enter(record("waiting", "host1", {"host1", kMe, "late9"}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 3; }));
  // The admin is "host1" here, so this client gets no start button.
  EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_StartResquest>(), nullptr);
  drv->step(40);
  drv->savePng((dir / "online-room-waiting.png").string());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
    drv->savePng(std::string(out) + "/online-room-waiting.png");
  // Only "host1" and kMe are asked. "late9" was in the room before but was left out, and "new7"
  // arrives with this very record; neither has a key in "confirmed", so neither is listed.
  next(record("confirmations", "host1", {"host1", kMe, "late9", "new7"}, {{"host1", 0}, {kMe, 0}}));
  EXPECT_EQ(ctl->status, "confirmations");
  EXPECT_FALSE(ctl->card("late9")->listed);
  EXPECT_FALSE(ctl->card("new7")->listed) << "joined during confirmations, not asked";
  // The admin's card counts as confirmed although its mark is 0: asking for the start is the
  // admin's own consent.
  EXPECT_TRUE(ctl->card("host1")->confirmed);
  auto* accept = game->first<Dominoes_Online_Matchmaking_Accept>();
  ASSERT_NE(accept, nullptr);
  ASSERT_NE(game->first<Dominoes_Online_Matchmaking_Refuse>(), nullptr);
  drv->step(30);
  drv->savePng((dir / "online-room-confirm.png").string());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
    drv->savePng(std::string(out) + "/online-room-confirm.png");
  drv->tapGui(accept->x, accept->y);
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_confirmation") == 1; }));
  // Accepting is sent as the number 1.
  EXPECT_EQ(standIn.calls("onlineRoom_confirmation")[0].json()["confirmation"], 1);
  // A successful answer removes the button.
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Dominoes_Online_Matchmaking_Accept>() == nullptr; }));
  // The service returns the room to waiting after a refusal: the marks go.
  next(record("confirmations", "host1", {"host1", kMe, "late9", "new7"}, {{"host1", 0}, {kMe, 1}}));
  EXPECT_TRUE(ctl->card(kMe)->confirmed);
  // This record has no "confirmed" key, so the mark shown a moment ago has to be cleared rather
  // than kept from the previous poll.
  next(record("waiting", "host1", {"host1", kMe, "late9", "new7"}));
  EXPECT_FALSE(ctl->card(kMe)->confirmed);
  EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_Refuse>(), nullptr);
}

TEST_F(RoomTest, TheRoomShowsTheTimeLeftToAnswerAndWhyItWentBack) {
  // The same value as the default time in record(), so deadlines written as t plus or minus
  // milliseconds are relative to the time each poll reports.
  const double t = 1.7e12;  // the server's time of every poll here
  auto asking = [&](double until) {
    ordered_json r = record("confirmations", "host1", {"host1", kMe}, {{"host1", 1}, {kMe, 0}});
    r["statusUntil"] = until;
    return r;
  };
  auto back = [&](const char* why) {
    ordered_json r = record("waiting", "host1", {"host1", kMe});
    // An empty reason leaves the key out, which is the case where the room gives the general text.
    if (*why) r["back"] = why;
    return r;
  };
  enter(record("waiting", "host1", {"host1", kMe}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 2; }));
  // No value at all means there is nothing to answer; a deadline already passed gives 0 instead.
  EXPECT_EQ(ctl->secondsLeft(), std::nullopt) << "nothing to answer yet";
  next(asking(t + 17000));
  // Counted from the server's time of the last poll and the frames since.
  ASSERT_TRUE(ctl->secondsLeft());
  // 17000 ms after the server's time is 17 s at the moment of the poll. The frames run since then
  // may take a little off, hence the range from 15 to 17 rather than one number.
  EXPECT_LE(*ctl->secondsLeft(), 17);
  EXPECT_GE(*ctl->secondsLeft(), 15);
  drv->savePng((dir / "online-room-countdown.png").string());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
    drv->savePng(std::string(out) + "/online-room-countdown.png");
  // The deadline lies 5 s in the past, which would give -5 without the lower limit.
  next(asking(t - 5000));
  EXPECT_EQ(ctl->secondsLeft(), 0) << "never below nought";
  struct Case {
    const char* back;
    const char* text;
  } cases[] = {{"timeout", kRoomBackTimeoutText},
               {"declined", kRoomBackDeclinedText},
               {"left", kRoomBackLeftText},
               {"", kRoomBackText}};
  // Each case goes through "confirmations" and back to "waiting", because the notice belongs to
  // that return. The first step also shows that the notice of the previous case has been cleared.
  for (const Case& c : cases) {
    next(asking(t + 20000));
    EXPECT_EQ(ctl->backNotice(), "") << c.back << ": not while the start is asked for";
    next(back(c.back));
    EXPECT_EQ(ctl->status, "waiting");
    EXPECT_EQ(ctl->backNotice(), c.text) << c.back;
    EXPECT_EQ(ctl->secondsLeft(), std::nullopt) << c.back;
    if (std::string(c.back) == "timeout") {
      drv->savePng((dir / "online-room-back.png").string());
      if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
        drv->savePng(std::string(out) + "/online-room-back.png");
    }
  }
  // The player who refused knows why: no notice for it.
  next(asking(t + 20000));
  auto* refuse = game->first<Dominoes_Online_Matchmaking_Refuse>();
  ASSERT_NE(refuse, nullptr);
  drv->tapGui(refuse->x, refuse->y);
  // Nothing was tapped in the cases above, so the refusal is the first confirmation request of
  // this test.
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_confirmation") == 1; }));
  // The same reason gave a text in the loop above; it stays empty now because this client sent the
  // refusal itself.
  next(back("declined"));
  EXPECT_EQ(ctl->backNotice(), "");
}

TEST_F(RoomTest, AdminStartsWithTheConfirmedPlayersAndEveryoneMovesToTheTable) {
  enter(record("waiting", kMe, {kMe, "p2", "idle3"}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 3; }));
  // "idle3" watches the room but has no key in "confirmed": it was not asked. The next record
  // turns the mark of "p2" from 0 to 1.
  next(record("confirmations", kMe, {kMe, "p2", "idle3"}, {{kMe, 0}, {"p2", 0}}));
  next(record("confirmations", kMe, {kMe, "p2", "idle3"}, {{kMe, 0}, {"p2", 1}}));
  next(record("admin_confirmation", kMe, {kMe, "p2", "idle3"}, {{kMe, 0}, {"p2", 1}}));
  // The excluded viewer does not block the start: the players asked all confirmed.
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_start") == 1; }));
  const ordered_json init = standIn.calls("onlineRoom_start")[0].json()["initData"];
  // The order holds the players asked, without the idle viewer.
  EXPECT_EQ(json::parse(init["order"].dump()), (json{kMe, "p2"}));
  // A server-value placeholder goes out instead of the client's own clock time.
  EXPECT_EQ(init["timestamp"], (ordered_json{{".sv", "timestamp"}}));
  EXPECT_EQ(init["matchInitData"].is_object() || init.contains("order"), true);
  ordered_json playing = record("playing", kMe, {kMe, "p2", "idle3"});
  // "players" decides who goes to the table. "idle3" is still among the viewers but has no place
  // here.
  playing["players"] = {{kMe, 1}, {"p2", 1}};
  next(playing);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online_game"; }));
  EXPECT_EQ(tableRoom, "RMQ234");
  drv->step(3);
  // Leaving the room screen normally sends an exit request; moving on to the table with the room
  // must not.
  EXPECT_EQ(calls("onlineRoom_exit"), 0u) << "the player went on with the room";
}

// A poll may miss the "confirmations" step altogether: the admin's client
// still starts with the players the record lists as asked and accepted.
TEST_F(RoomTest, AdminStartsEvenWhenItsPollMissedTheConfirmations) {
  enter(record("waiting", kMe, {kMe, "p2", "idle3"}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 3; }));
  // The room jumps from "waiting" to "admin_confirmation", so the client cannot have remembered
  // whom it asked. The "confirmed" map alone tells it that "idle3" does not play.
  next(record("admin_confirmation", kMe, {kMe, "p2", "idle3"}, {{kMe, 1}, {"p2", 1}}));
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_start") == 1; }));
  const ordered_json init = standIn.calls("onlineRoom_start")[0].json()["initData"];
  EXPECT_EQ(json::parse(init["order"].dump()), (json{kMe, "p2"}));
  EXPECT_EQ(calls("onlineRoom_confirmation"), 0u) << "no refusal sent";
}

TEST_F(RoomTest, APlayerLeftOutOfTheMatchIsToldAndGoesBackToTheLobby) {
  enter(record("waiting", "host1", {"host1", kMe}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 2; }));
  ordered_json playing = record("playing", "host1", {"host1", kMe});
  // kMe is a viewer but not a player, so the client must go by "players" when it decides whether
  // to enter the table.
  playing["players"] = {{"host1", 1}, {"p2", 1}};
  next(playing);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online"; }));
  auto* p = game->first<Popup_ok>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, kNotInvitedText);
}

TEST_F(RoomTest, AMissingRoomIsReportedAndTheLobbyShown) {
  // Set before enter() installs the handler, so no poll can be running yet and no lock is needed.
  // The record given to enter() is never sent.
  svc.missing = true;
  enter(record("waiting", kMe, {kMe}));
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online"; }));
  ASSERT_NE(game->first<Popup_ok>(), nullptr);
  EXPECT_EQ(game->first<Popup_ok>()->text, "Комната не существует");
  drv->step(3);
  // There is no room to leave, so no exit request goes out even though the screen has changed.
  EXPECT_EQ(calls("onlineRoom_exit"), 0u);
}

TEST_F(RoomTest, PollingGoesOnAfterEveryAnswerAndAfterAnAnswerThatNeverComes) {
  enter(record("waiting", kMe, {kMe}));
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_viewer") >= 3; }, 400));
  // The service stops answering: a poll goes out again 5 s later anyway.
  {
    // Polls may be answered at this moment, so the flag is changed under the lock that the handler
    // takes.
    std::lock_guard lock(svc.m);
    svc.silent = true;
  }
  const std::size_t before = calls("onlineRoom_viewer");
  // Two more polls, not one: the second shows that a poll left without an answer does not stop the
  // ones after it.
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_viewer") >= before + 2; }, 600));
  {
    std::lock_guard lock(svc.m);
    svc.silent = false;
  }
  const std::size_t after = calls("onlineRoom_viewer");
  // The last silent poll may still have to run out before answers come again, hence the longer
  // limit.
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_viewer") >= after + 3; }, 900));
  EXPECT_EQ(game->screen(), "Online_matchmaking");
}

TEST_F(RoomTest, FailedPollsBackOff) {
  enter(record("waiting", kMe, {kMe}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 1; }));
  // Replaces the handler for all functions, so each poll now fails with a 503.
  standIn.setHandler([](const std::string&, const json&) {
    return RoomStandIn::Answer{503, R"({"error":{}})"};
  });
  // Failures in a row stretch the pause before the next poll; reaching 240 shows that it has
  // grown. One good answer afterwards sets it back to kFirstFrames.
  ASSERT_TRUE(stepUntil([&] { return ctl->backoff.next >= 240; }, 900));
  standIn.setHandler(svc.handler());
  ASSERT_TRUE(
      stepUntil([&] { return ctl->backoff.next == OnlineRoom_backoff::kFirstFrames; }, 900));
}

TEST_F(RoomTest, EveryWayOutTellsTheRoomOnce) {
  const struct {
    const char* way;
    std::function<void(RoomTest&)> leave;
  } ways[] = {
      {"exit button",
       [](RoomTest& t) {
         auto* b = t.game->first<Dominoes_Online_Matchmaking_Exit>();
         t.drv->tapGui(b->x, b->y);
       }},
      {"back key", [](RoomTest& t) { t.drv->key(SDL_SCANCODE_ESCAPE); }},
      {"screen change", [](RoomTest& t) { t.game->goTo("MainMenu"); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    const std::size_t before = calls("onlineRoom_exit");
    enter(record("waiting", kMe, {kMe}));
    ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 1; }));
    w.leave(*this);
    // The request count is checked again after ten more frames: a button or key also leads to a
    // change of screen, which sends the exit by itself in the third way, and the two must not add
    // up to two requests.
    ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_exit") == before + 1; }));
    EXPECT_NE(game->screen(), "Online_matchmaking");
    drv->step(10);
    EXPECT_EQ(calls("onlineRoom_exit"), before + 1);
    EXPECT_EQ(standIn.calls("onlineRoom_exit").back().json()["roomID"], "RMQ234");
  }
  // Quitting: the request leaves before the game is gone.
  const std::size_t before = calls("onlineRoom_exit");
  enter(record("waiting", kMe, {kMe}));
  ASSERT_TRUE(stepUntil([&] { return ctl->cards().size() == 1; }));
  game->quit();
  // Driver and game are gone from here on, so no frame can carry the request out. The loop below
  // runs the backend service directly and gives up after ten seconds.
  drv.reset();
  game.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls("onlineRoom_exit") < before + 1 && std::chrono::steady_clock::now() < deadline)
    backend::Service::instance().wait(10);
  EXPECT_EQ(calls("onlineRoom_exit"), before + 1);
}

TEST_F(RoomTest, TheBackgroundRoomHandsThePlayerToTheRoomWhenSomeoneJoins) {
  svc.set(record("waiting", kMe, {kMe}));
  // Answers the room's creation with the id that the viewer answers carry, and passes the rest on
  // to the room service.
  standIn.setHandler([this](const std::string& fn, const json& body) {
    if (fn == "onlineRoom_create") return RoomStandIn::Answer{200, R"({"roomID":"RMQ234"})"};
    return svc.handler()(fn, body);
  });
  game->goTo("vsCPU_select");
  drv->step(2);
  ASSERT_TRUE(Dominoes_onlineOfferHook);
  Dominoes_onlineOfferHook(*game);
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Dominoes_Online_Matchmaking_waiting>() != nullptr; }));
  // The room is created open to others, not private; otherwise nobody could find the player.
  EXPECT_EQ(standIn.calls("onlineRoom_create")[0].json()["private_"], 0);
  // The watcher has to survive this change of screen and go on polling during the game against the
  // computer.
  game->goTo("vsCPU_game");
  ASSERT_TRUE(stepUntil([&] { return calls("onlineRoom_viewer") >= 2; }));
  EXPECT_EQ(game->screen(), "vsCPU_game");
  ASSERT_NE(game->first<Dominoes_Online_Matchmaking_waiting>(), nullptr);
  // A second viewer is what the watcher waits for; until now the record held the player alone.
  svc.set(record("waiting", kMe, {kMe, "finder"}));
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online_matchmaking"; }));
  EXPECT_NE(game->first<Dominoes_Online_Matchmaking_waiting_popup_found>(), nullptr);
  // The watcher goes only after the room screen is up. That screen now holds the same room id, so
  // the handover must not send an exit.
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Dominoes_Online_Matchmaking_waiting>() == nullptr; }));
  ASSERT_NE(game->first<Dominoes_Online_Matchmaking_controller>(), nullptr);
  EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_controller>()->roomID, "RMQ234");
  EXPECT_EQ(calls("onlineRoom_exit"), 0u) << "the room screen took the room over";
  // Any other screen leaves the background room.
}

namespace {

// A box that does not share a point with another.
bool apart(const engine::Rect& a, const engine::Rect& b) {
  // Boxes that only touch count as apart: one ending at x = 10 and one starting at x = 10 pass.
  return a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
}

// An entity without bounds of its own gets a square centred on its position: at x = 100 with size
// 40 it spans 80 to 120.
engine::Rect boxOf(const engine::Entity& e, double size) {
  const engine::Rect b = e.bounds();
  if (b.w > 0 && b.h > 0) return b;
  return {e.x - size / 2, e.y - size / 2, size, size};
}

// On the table the watcher stands in the middle of the line of the back and
// sound buttons, and a tap reaches the one button under it only.
TEST_F(RoomTest, TheWatchersButtonStandsApartAndATapReachesOneButton) {
  svc.set(record("waiting", kMe, {kMe}));
  standIn.setHandler([this](const std::string& fn, const json& body) {
    if (fn == "onlineRoom_create") return RoomStandIn::Answer{200, R"({"roomID":"RMQ234"})"};
    return svc.handler()(fn, body);
  });
  // The game screen is replaced by the few objects this test needs, before anything goes to it.
  game->screens().add("vsCPU_game", [](engine::Game& g) {
    g.create<background>();
    g.create<ViewScaler_controller>();
    g.create<Dominoes_controller>();
  });
  EXPECT_TRUE(Dominoes_onlineOfferAvailable(*game)) << "signed in at a server that answers";
  game->goTo("vsCPU_select");
  drv->step(2);
  Dominoes_onlineOfferHook(*game);
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Dominoes_Online_Matchmaking_waiting>() != nullptr; }));
  const struct {
    const char* what;
    json doc;
    const char* shot;
  } cases[] = {
      {"two seats", testsupport::doc(0, {{kMe, {"12", "34"}}, {"CPU_1", {"56", "00"}}}, "CPU_1"),
       "table-watcher.png"},
      {"three seats",
       testsupport::doc(0, {{kMe, {"12", "34"}}, {"CPU_1", {"56", "00"}}, {"CPU_2", {"13", "24"}}},
                        "CPU_1"),
       "table-watcher-three-seats.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The document is handed over before the screen opens, so the table starts from this case's
    // seats.
    intent_create(*game).json = c.doc.dump();
    game->goTo("vsCPU_game");
    drv->step(3);
    auto* w = game->first<Dominoes_Online_Matchmaking_waiting>();
    const Dominoes_controller* table = Dominoes_ctrl(*game);
    auto* sound = game->first<sound_gui>();
    auto* back = game->first<RoomBack_gui>();
    ASSERT_TRUE(w && table && sound && back);
    EXPECT_DOUBLE_EQ(w->x, game->guiWidth() / 2);
    // The height comes from the table's own layout, so it is checked for two seats and for three.
    EXPECT_DOUBLE_EQ(w->y, table->bottom_playersInfo);
    EXPECT_TRUE(apart(w->box(), boxOf(*sound, sound_gui::kSize)));
    EXPECT_TRUE(apart(w->box(), boxOf(*back, RoomBack::kSize)));

    // The watcher's tap asks to leave for the room and leaves the sound alone.
    const bool soundOn = Sound_Adapter_get();
    drv->tapGui(w->x, w->y);
    drv->step();
    auto* jump = game->first<Dominoes_Online_Matchmaking_waiting_popup_jump>();
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(Sound_Adapter_get(), soundOn);
    // The question is removed without an answer: the player stays at the table, and the popup does
    // not stand in the way of the next tap.
    jump->destroy();
    drv->step(2);
    // The sound button's tap switches the sound and asks nothing.
    drv->tapGui(sound->x, sound->y);
    drv->step();
    EXPECT_NE(Sound_Adapter_get(), soundOn);
    EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_waiting_popup_jump>(), nullptr);
    // Put back so that the next case starts with the same setting.
    Sound_Adapter_set(*game, soundOn);
    if (const char* shots = std::getenv("DOMINOES_ONLINE_SHOTS"); shots && *shots) {
      // A full-size frame: the watcher between the back and the sound buttons.
      drv->resize(1080, 1920);
      drv->step(60);
      EXPECT_TRUE(drv->savePng(std::string(shots) + "/" + c.shot));
    }
    // Leaving the table between the cases makes the next goTo build a new one from the next
    // document. The watcher lives on through this and is looked up again.
    game->goTo("vsCPU_select");
    drv->step(2);
  }
}

// The offer to be found follows the server: given while it answers, not while it does not.
TEST_F(RoomTest, TheOfferFollowsWhetherTheServerAnswers) {
  ASSERT_TRUE(Dominoes_onlineOfferAvailable);
  EXPECT_TRUE(Dominoes_onlineOfferAvailable(*game)) << "signed in at a server that answers";
  backend::Service& service = backend::Service::instance();
  // A request that gets no answer at all: nobody could find the player now.
  service.functionsCall("http://127.0.0.1:9/functions/onlineRoom_viewer", "{}");
  EXPECT_TRUE(stepUntil([&] { return !Dominoes_onlineOfferAvailable(*game); }));
  // Any answer, even a refusal, is the server back.
  standIn.setHandler([](const std::string&, const json&) { return RoomStandIn::Answer{503}; });
  service.functionsCall("onlineRoom_viewer", "{}");
  EXPECT_TRUE(stepUntil([&] { return Dominoes_onlineOfferAvailable(*game); }));
  // Never signed in: no offer either.
  service.restart(testsupport::endpointsFor(standIn.base()));
  EXPECT_FALSE(Dominoes_onlineOfferAvailable(*game));
}

}  // namespace
