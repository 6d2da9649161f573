// The room requests, the lobby and the matchmaking room, driven headless
// against the loopback stand-in of the room service.
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "online/lobby.h"
#include "online/room_intent.h"
#include "online/room_requests.h"
#include "online/room_screen.h"
#include "online_fixture.h"
#include "server/rooms/room_code.h"
#include "table/online_seam.h"
#include "ui/popup.h"

using nlohmann::json;
using nlohmann::ordered_json;
using online_test::OnlineTest;
using online_test::RoomStandIn;

namespace {

// A room controller that polls nothing by itself (no carried room).
class BareRoom : public RealTime_OnlineRoom_controller {};

// Gives the onlineRoom_game_* requests a match controller whose roomID they can carry. Its publish
// sends nothing and reports false.
class TableStandIn : public Dominoes_Online_Game_controller {
 public:
  bool publish(const std::string&) override { return false; }
};

// Keeps every final answer it sees.
class Listener : public engine::Entity {
 public:
  void onCreate() override { persistent = true; }
  void onAsync(const engine::AsyncEvent& e) override {
    // Progress events are skipped, so count() sees finished requests only. That is what lets a
    // count of 1 mean exactly one final answer for a handle.
    if (e.kind == engine::AsyncEvent::Kind::Http && e.status != engine::AsyncStatus::Progress)
      seen.push_back(e);
  }
  std::vector<engine::AsyncEvent> seen;
  int count(int id) const {
    int n = 0;
    for (const auto& e : seen) n += e.id == id;
    return n;
  }
};

// ordered_json iterates in the order the keys were written, so comparing this vector with the
// expected one checks the order of the fields as well as their names. A plain json would hand them
// back sorted.
std::vector<std::string> keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace

// ---------------------------------------------------------------- requests

TEST_F(OnlineTest, EveryRequestSendsItsFieldsInOrderWithTheTokenFirst) {
  // The room and the table carry different ids, so the checks below also show whose roomID a
  // request takes: ABC234 for the room functions, XYZ789 for the onlineRoom_game_* ones.
  auto& room = game->create<BareRoom>();
  room.roomID = "ABC234";
  auto& table = game->create<TableStandIn>();
  table.roomID = "XYZ789";
  const json playerList = json::array({"a", "b"});
  // nlohmann makes an object of a braced list only when each element is a pair starting with a
  // string. So "order" becomes the array ["a","b"], while "timestamp" becomes the object
  // {".sv":"timestamp"}, the form in which Firebase is asked for its server time.
  const json doc = {{"order", {"a", "b"}}, {"timestamp", {{".sv", "timestamp"}}}};
  const struct {
    const char* function;
    std::function<int()> send;
    std::vector<std::string> fields;
    json check;  // expected values of some fields
  } cases[] = {
      {"onlineRoom_search",
       [&] { return onlineRoom_search(*game, "AB"); },
       {"token", "CodeOrName"},
       {{"CodeOrName", "AB"}}},
      {"onlineRoom_create",
       [&] {
         return onlineRoom_create(*game, "Игрок", true, {{"rules", 2}, {"maxPlayers", 3}});
       },
       {"token", "name", "private_", "matchInitData"},
       {{"private_", 1}, {"matchInitData", {{"rules", 2}, {"maxPlayers", 3}}}}},
      {"onlineRoom_viewer",
       [&] { return onlineRoom_viewer(*game); },
       {"token", "roomID"},
       {{"roomID", "ABC234"}}},
      {"onlineRoom_startRequest",
       [&] { return onlineRoom_startRequest(*game, playerList); },
       {"token", "roomID", "playerList"},
       {{"playerList", playerList}}},
      {"onlineRoom_confirmation",
       [&] { return onlineRoom_confirmation(*game, false); },
       {"token", "roomID", "confirmation"},
       {{"confirmation", 0}}},
      {"onlineRoom_start",
       [&] { return onlineRoom_start(*game, doc); },
       {"token", "roomID", "initData"},
       {{"initData", doc}}},
      {"onlineRoom_setPrivate",
       [&] { return onlineRoom_setPrivate(*game, true); },
       {"token", "roomID", "private_"},
       {{"private_", 1}}},
      {"onlineRoom_exit",
       [&] { return onlineRoom_exit(*game); },
       {"token", "roomID"},
       {{"roomID", "ABC234"}}},
      {"onlineRoom_game_jumpTurn",
       [&] { return onlineRoom_game_jumpTurn(*game, "b"); },
       {"token", "roomID", "newPlayerTurn"},
       {{"roomID", "XYZ789"}, {"newPlayerTurn", "b"}}},
      {"onlineRoom_game_dropPlayer",
       [&] { return onlineRoom_game_dropPlayer(*game, "c"); },
       {"token", "roomID", "player"},
       {{"player", "c"}}},
      {"onlineRoom_game_exit",
       [&] { return onlineRoom_game_exit(*game); },
       {"token", "roomID"},
       {{"roomID", "XYZ789"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_NE(c.send(), engine::kNone);
    ASSERT_TRUE(stepUntil([&] { return standIn.calls(c.function).size() == 1; }));
    const ordered_json body = standIn.calls(c.function)[0].json();
    EXPECT_EQ(keys(body), c.fields);
    EXPECT_EQ(body["token"], Firebase_Auth_getIdTokenLocal());
    // Only the fields named in check are compared by value. The body is ordered_json and the
    // expectation plain json, so each value is dumped and parsed again, which also makes the key
    // order inside nested objects irrelevant here.
    for (auto it = c.check.begin(); it != c.check.end(); ++it)
      EXPECT_EQ(json::parse(body[it.key()].dump()), *it);
  }
}

TEST_F(OnlineTest, RoomFunctionsActForEveryControllerAndNoneWithout) {
  // No controller, no match controller: nothing is sent.
  EXPECT_EQ(onlineRoom_exit(*game), engine::kNone);
  EXPECT_EQ(onlineRoom_game_exit(*game), engine::kNone);
  auto& a = game->create<BareRoom>();
  a.roomID = "AAAAAA";
  auto& b = game->create<BareRoom>();
  b.roomID = "BBBBBB";
  // One call sends a request for each controller but can return only one handle. It is that of the
  // controller created last, b, as checked below.
  const int last = onlineRoom_confirmation(*game, true);
  // Each controller holds its own request from the call on (read before any
  // frame runs: an answer handled in a frame takes its request away again).
  ASSERT_EQ(a.requests.size(), 1u);
  ASSERT_EQ(b.requests.size(), 1u);
  EXPECT_NE(a.requests[0], b.requests[0]);
  EXPECT_EQ(last, b.requests[0]);
  ASSERT_TRUE(stepUntil([&] { return standIn.calls("onlineRoom_confirmation").size() == 2; }));
  std::set<std::string> rooms;
  // The set makes the order of arrival irrelevant, yet still catches two requests for the same
  // room: they would collapse into one element and fail the comparison.
  for (const auto& c : standIn.calls("onlineRoom_confirmation")) rooms.insert(c.json()["roomID"]);
  EXPECT_EQ(rooms, (std::set<std::string>{"AAAAAA", "BBBBBB"}));
  // Checked only now that frames have run and other requests have arrived; right after the two
  // calls a request on its way might not have been recorded yet.
  EXPECT_TRUE(standIn.calls("onlineRoom_exit").empty());
  EXPECT_TRUE(standIn.calls("onlineRoom_game_exit").empty());
}

TEST_F(OnlineTest, ARefusedTokenIsRenewedAtOnceAndTheRequestSentOnceMore) {
  auto refusals = std::make_shared<std::atomic<int>>(1);
  standIn.setHandler([refusals](const std::string&, const json&) {
    if (*refusals > 0) {
      --*refusals;
      return RoomStandIn::Answer{401,
                                 R"({"error":{"status":"UNAUTHENTICATED","message":"token"}})"};
    }
    return RoomStandIn::Answer{200, R"({"list":{}})"};
  });
  auto& seen = game->create<Listener>();
  const int tokensBefore = standIn.tokensIssued();
  const int h = onlineRoom_search(*game, "");
  ASSERT_TRUE(stepUntil([&] { return seen.count(h) > 0; }));
  // A few more frames give a second answer for the same handle time to show up before the count is
  // checked.
  drv->step(5);
  EXPECT_EQ(seen.count(h), 1) << "the caller sees only the final answer";
  const auto final =
      std::find_if(seen.seen.begin(), seen.seen.end(), [&](const auto& e) { return e.id == h; });
  EXPECT_EQ(final->httpStatus, 200);
  const auto calls = standIn.calls("onlineRoom_search");
  ASSERT_EQ(calls.size(), 2u);
  // The count was read before the search, so a rise means a new token was issued on account of the
  // refusal. The second call must carry that token, and it must also be the one now kept locally.
  EXPECT_GT(standIn.tokensIssued(), tokensBefore);
  EXPECT_NE(calls[0].json()["token"], calls[1].json()["token"]);
  EXPECT_EQ(calls[1].json()["token"], Firebase_Auth_getIdTokenLocal());

  // Refused again with the new token: one retry only, then the caller's failure path.
  *refusals = 2;
  // Two refusals use up the first send and its only retry, so the caller gets the second 401. The
  // recorded calls go from 2 to 4; a further retry would make it 5 and be answered with 200.
  const int h2 = onlineRoom_search(*game, "");
  ASSERT_TRUE(stepUntil([&] { return seen.count(h2) > 0; }));
  const auto second =
      std::find_if(seen.seen.begin(), seen.seen.end(), [&](const auto& e) { return e.id == h2; });
  EXPECT_EQ(second->httpStatus, 401);
  EXPECT_EQ(standIn.calls("onlineRoom_search").size(), 4u);
}

// ---------------------------------------------------------------- lobby

namespace {

// The stand-in's thread may still answer the game's requests after a test's
// body has ended, so the handler shares the answers rather than pointing
// into the test's frame.
struct LobbyService {
  struct Answers {
    std::mutex m;
    std::string list = R"({"list":{}})";
    std::string create = R"({"roomID":"NEW234"})";
    int createStatus = 200;
  };
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  // The handler holds its own share of the answers, so it stays valid after the LobbyService is
  // gone, and a later setList or setCreate reaches it without installing it again.
  RoomStandIn::Handler handler() const {
    return [a = answers](const std::string& fn, const json&) {
      std::lock_guard lock(a->m);
      if (fn == "onlineRoom_search") return RoomStandIn::Answer{200, a->list};
      if (fn == "onlineRoom_create") return RoomStandIn::Answer{a->createStatus, a->create};
      // Any other function gets this one reply, whichever room it asked about: HTTP 200 with the
      // error inside the body.
      return RoomStandIn::Answer{
          200, R"({"event":"OnlineRoom_viewer","roomID":"NEW234","error":"not_exists"})"};
    };
  }
  void setList(std::string l) {
    std::lock_guard lock(answers->m);
    answers->list = std::move(l);
  }
  void setCreate(int status, std::string body) {
    std::lock_guard lock(answers->m);
    answers->createStatus = status;
    answers->create = std::move(body);
  }
};

// The ids are deliberately out of alphabetical order (X, A, M), so a list sorted by key would fail
// the order check. The last record has a name only and exercises the defaults.
const char* kTwoRooms = R"({"list":{
  "XK7P2Q": {"name": "Вера", "viewers": {"u1": 1, "u2": 2}, "matchInitData": {"rules": 2, "maxPlayers": 3}, "status": "waiting"},
  "AB3CDE": {"name": "Олег", "viewers": {"u3": 1}, "matchInitData": {"rules": 0, "maxPlayers": 4}, "status": "waiting"},
  "MN4PQR": {"name": "Без данных"}
}})";

}  // namespace

TEST_F(OnlineTest, LobbyListsRoomsInTheServiceOrderAndEntersOneByATap) {
  LobbyService svc;
  svc.setList(kTwoRooms);
  standIn.setHandler(svc.handler());
  game->goTo("Online");
  // Asks the game anew on each call, because a search answer can change the rows and leave an
  // earlier vector of pointers out of date.
  auto rows = [&] { return game->all<Dominoes_Online_match_holder>(); };
  ASSERT_TRUE(stepUntil([&] { return rows().size() == 3; }));
  drv->step(20);  // rows settle
  ASSERT_EQ(rows()[0]->roomID, "XK7P2Q");
  EXPECT_EQ(rows()[0]->name, "Вера");
  // The number of entries in "viewers" (u1 and u2), not the sum of their values, which would be 3.
  EXPECT_EQ(rows()[0]->viewers, 2);
  EXPECT_EQ(rows()[0]->rules, rules::Variant::Fives);
  EXPECT_EQ(rows()[0]->maxPlayers, 3);
  EXPECT_EQ(rows()[1]->roomID, "AB3CDE");
  // A record without viewers or rules reads as an empty room of the defaults.
  EXPECT_EQ(rows()[2]->viewers, 0);
  EXPECT_EQ(rows()[2]->maxPlayers, 4);
  EXPECT_EQ(standIn.calls("onlineRoom_search")[0].json()["CodeOrName"], "");
  drv->savePng((dir / "online-lobby.png").string());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
    drv->savePng(std::string(out) + "/online-lobby.png");

  // An answer without "list" keeps the rows; an empty list empties them.
  auto* list = game->first<Dominoes_Online_search_controller>();
  svc.setList(R"({"other":1})");
  list->searchAgain();
  // The handle is kept to show that the second searchAgain neither replaces nor repeats the
  // pending request. The call count below confirms it: the lobby's own first search plus one makes
  // 2.
  const int pendingDrop = list->request;
  list->searchAgain();  // dropped while one is pending
  EXPECT_EQ(list->request, pendingDrop);
  ASSERT_TRUE(stepUntil([&] { return !list->pending(); }));
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(standIn.calls("onlineRoom_search").size(), 2u);

  // The full list is restored before the tap, so that a search answered from here on would not
  // bring back the body without "list".
  svc.setList(kTwoRooms);
  // A tap on the second row enters that room.
  Dominoes_Online_match_holder* row = rows()[1];
  drv->tapGui(row->x + 200, row->y + 80);
  drv->step(2);
  EXPECT_EQ(game->screen(), "Online_matchmaking");
  EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_controller>()->roomID, "AB3CDE");
}

TEST_F(OnlineTest, LobbyEmptyListAndRefreshAndCodeSearch) {
  LobbyService svc;
  svc.setList(kTwoRooms);
  standIn.setHandler(svc.handler());
  game->goTo("Online");
  ASSERT_TRUE(stepUntil([&] { return game->all<Dominoes_Online_match_holder>().size() == 3; }));
  auto* list = game->first<Dominoes_Online_search_controller>();
  auto* refresh = game->first<Dominoes_Online_refresh>();
  // The refresh button searches on the next frame; an empty list empties the rows.
  svc.setList(R"({"list":{}})");
  drv->tapGui(refresh->x, refresh->y);
  ASSERT_TRUE(stepUntil([&] { return game->all<Dominoes_Online_match_holder>().empty(); }));
  // One search on entering the lobby and one from the button. The later counts in this test build
  // on this: 3 after the timed search, 4 after the code search.
  EXPECT_EQ(standIn.calls("onlineRoom_search").size(), 2u);
  // Left alone, the list searches again after 30 s of frames.
  refresh->counter = 3;
  // Setting the counter to 3 leaves only the end of the 30 s wait to run, so the timed search
  // comes well within the limit given here.
  ASSERT_TRUE(stepUntil([&] { return standIn.calls("onlineRoom_search").size() == 3; }, 200));
  // searchAgain drops a call made while a request is pending, so the timed search has to finish
  // before the code search begins.
  ASSERT_TRUE(stepUntil([&] { return !list->pending(); }));

  // The code search: typed in lower case, sent in upper case.
  auto* search = game->first<Dominoes_Online_search>();
  drv->tapGui(search->x, search->y);
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_textBox_code>() != nullptr; }));
  drv->step(20);
  drv->text("ab3cde");
  drv->step(2);
  drv->key(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(stepUntil([&] { return standIn.calls("onlineRoom_search").size() == 4; }, 300));
  EXPECT_EQ(standIn.calls("onlineRoom_search")[3].json()["CodeOrName"], "AB3CDE");
  EXPECT_EQ(list->CodeOrName, "AB3CDE");
}

// A code pasted into the search comes in whole, however the sender wrote it around.
TEST_F(OnlineTest, APastedRoomCodeIsSearchedWhole) {
  if (!game->input().setClipboard("probe") || game->input().clipboard() != "probe")
    GTEST_SKIP() << "no clipboard in this video driver";
  LobbyService svc;
  svc.setList(kTwoRooms);
  standIn.setHandler(svc.handler());
  game->goTo("Online");
  Dominoes_Online_search_controller* list = nullptr;
  ASSERT_TRUE(stepUntil([&] {
    list = game->first<Dominoes_Online_search_controller>();
    // A list that is not pending might simply not have searched yet. Requiring a recorded call too
    // means the lobby's first search is over and can't be mistaken for the one made by the paste.
    return list && !list->pending() && !standIn.calls("onlineRoom_search").empty();
  }));
  ASSERT_EQ(kOnlineRoomCodeLength, int(server::rooms::kRoomCodeLength))
      << "the client reads codes as long as the server makes them";
  // A bare code in lower case, a code inside a sentence with a line break after it, and a code
  // stuck to other letters: of the eight characters XYAB3CDE the last six are the code. Each must
  // be searched as AB3CDE.
  for (const char* clip : {"ab3cde", "Код комнаты: AB3CDE\n", "join me XYAB3CDE"}) {
    SCOPED_TRACE(clip);
    // Calls add up over the rounds, so each round waits for one more than it started with.
    const size_t searches = standIn.calls("onlineRoom_search").size();
    auto* search = game->first<Dominoes_Online_search>();
    drv->tapGui(search->x, search->y);
    Popup_textBox_code* popup = nullptr;
    ASSERT_TRUE(stepUntil([&] { return (popup = game->first<Popup_textBox_code>()) != nullptr; }));
    // The paste button is tapped at an offset from the popup's x, so the popup must have reached
    // the middle of the screen first; a tap worked out while it still moves could miss.
    ASSERT_TRUE(stepUntil([&] { return std::fabs(popup->x - game->guiWidth() / 2) < 1; }));
    ASSERT_TRUE(game->input().setClipboard(clip));
    drv->tapGui(popup->x + Popup_textBox_code::kPasteDX, popup->y + Popup_textBox_code::kPasteDY);
    drv->step(2);
    drv->key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(
        stepUntil([&] { return standIn.calls("onlineRoom_search").size() == searches + 1; }, 300));
    EXPECT_EQ(standIn.calls("onlineRoom_search").back().json()["CodeOrName"], "AB3CDE");
    // The popup must be gone and the search answered before the next round. Otherwise first()
    // could return the old popup, or the next search could be dropped as one too many.
    ASSERT_TRUE(stepUntil([&] { return game->first<Popup_textBox_code>() == nullptr; }));
    ASSERT_TRUE(stepUntil([&] { return !list->pending(); }));
  }
}

TEST_F(OnlineTest, CreatePopupChoicesGoIntoTheRequestAndTheAnswerLeadsToTheRoom) {
  LobbyService svc;
  standIn.setHandler(svc.handler());
  game->goTo("Online");
  drv->step(3);
  auto* create = game->first<Dominoes_Online_create>();
  ASSERT_NE(create, nullptr);
  drv->tapGui(create->x, create->y);
  Dominoes_Online_create_popup_players* popup = nullptr;
  // Waits for the popup to exist and to stand within one unit of the centre, since every tap below
  // is placed relative to its position.
  ASSERT_TRUE(stepUntil([&] {
    popup = game->first<Dominoes_Online_create_popup_players>();
    return popup && std::fabs(popup->x - game->guiWidth() / 2) < 1;
  }));
  // Fives, two players, private.
  drv->tapGui(popup->x + 163, popup->y - 235);
  drv->tapGui(popup->x - 164, popup->y + 60);
  drv->tapGui(popup->x - 107, popup->y + 365);
  drv->step(2);
  // The choices are checked on the popup before it is confirmed, so a tap that missed its button
  // shows up here and not as a wrong request body.
  EXPECT_EQ(popup->rules, rules::Variant::Fives);
  EXPECT_EQ(popup->maxPlayers, 2);
  EXPECT_TRUE(popup->private_);
  drv->savePng((dir / "online-create.png").string());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR"))
    drv->savePng(std::string(out) + "/online-create.png");
  drv->tapGui(popup->x + Popup_ask::kYesDX, popup->y + popup->button_y);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online_matchmaking"; }));
  const auto calls = standIn.calls("onlineRoom_create");
  ASSERT_EQ(calls.size(), 1u);
  const ordered_json body = calls[0].json();
  EXPECT_EQ(body["name"], "Игрок");
  EXPECT_EQ(body["private_"], 1);
  // Variant::Fives travels as the number 2, the same value that the lobby list reads back as
  // Fives.
  EXPECT_EQ(json::parse(body["matchInitData"].dump()), (json{{"rules", 2}, {"maxPlayers", 2}}));
  // The room id comes from the service's answer to the creation, as the client never sent one.
  EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_controller>()->roomID, "NEW234");
}

TEST_F(OnlineTest, AFailedCreationSaysSoAndStaysInTheLobby) {
  LobbyService svc;
  svc.setCreate(409, R"({"error":{"status":"ABORTED","message":"no"}})");
  standIn.setHandler(svc.handler());
  game->goTo("Online");
  drv->step(3);
  auto* create = game->first<Dominoes_Online_create>();
  // Calls create directly, without the popup: a Draw game for four, not private.
  create->create(rules::Variant::Draw, 4, 0);
  // No frame has run since the call, so the wait popup must be opened by create itself and not by
  // the answer.
  EXPECT_NE(game->first<Popup_wait>(), nullptr);
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_ok>() != nullptr; }));
  EXPECT_EQ(game->first<Popup_ok>()->text, "Попробуйте создать игру снова");
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
  // Extra frames, so that a late change of screen after the failure would still be noticed.
  drv->step(5);
  EXPECT_EQ(game->screen(), "Online");
}
