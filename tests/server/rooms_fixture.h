#pragma once
// Rooms through the room service, as the game's clients drive it: its
// function calls, a deal as the admin's client makes one, a match started
// through every step, heartbeats, and a restart on data the service wrote.
#include <string>
#include <vector>

#include "fixture.h"

namespace servertest {

inline const std::vector<std::string> kFullSet = {
    "00", "01", "02", "03", "04", "05", "06", "11", "12", "13", "14", "15", "16", "22",
    "23", "24", "25", "26", "33", "34", "35", "36", "44", "45", "46", "55", "56", "66"};

class RoomServiceTest : public ServerTest {
 protected:
  Response call(const std::string& fn, const Account& who, json fields = json::object()) {
    json body = {{"token", who.idToken}};
    for (auto& [k, v] : fields.items()) body[k] = v;
    return post(base() + "/functions/" + fn, body.dump(), {"Content-Type: application/json"});
  }
  std::string create(const Account& who, json init = {{"rules", 0}, {"maxPlayers", 2}},
                     bool isPrivate = false, const std::string& name = "Room") {
    auto r = call("onlineRoom_create", who,
                  {{"name", name}, {"private_", isPrivate ? 1 : 0}, {"matchInitData", init}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.parsed().value("roomID", "");
  }
  // The viewer's poll; `expectAnswered` checks that it was answered 200.
  json viewer(const Account& who, const std::string& id, bool expectAnswered = true) {
    auto r = call("onlineRoom_viewer", who, {{"roomID", id}});
    if (expectAnswered) {
      EXPECT_EQ(r.status, 200) << r.body;
    }
    return r.parsed();
  }
  // A fresh deal as the admin's client makes one: 7 (6) tiles each in set order.
  static json deal(const std::vector<const Account*>& order, int rules = 0) {
    json d = {{"order", json::array()},
              {"data", json::object()},
              {"matchInitData", {{"rules", rules}}},
              {"timestamp", {{".sv", "timestamp"}}}};
    std::size_t per = order.size() == 4 ? 6 : 7, next = 0;
    for (const Account* a : order) {
      d["order"].push_back(a->uid);
      json hand = json::array();
      for (std::size_t i = 0; i < per; ++i) hand.push_back(kFullSet[next++]);
      d["data"][a->uid] = {{"hand", hand}, {"points", 0}};
    }
    d["playerTurn"] = order[0]->uid;
    return d;
  }
  // A room of `players` (the first its admin) started through every step.
  std::string startMatch(const std::vector<const Account*>& players, int rules = 0) {
    std::string id = create(*players[0], {{"rules", rules}, {"maxPlayers", int(players.size())}});
    json list = json::array();
    for (const Account* p : players) {
      viewer(*p, id);
      list.push_back(p->uid);
    }
    EXPECT_EQ(
        call("onlineRoom_startRequest", *players[0], {{"roomID", id}, {"playerList", list}}).status,
        200);
    for (std::size_t i = 1; i < players.size(); ++i)
      EXPECT_EQ(call("onlineRoom_confirmation", *players[i], {{"roomID", id}, {"confirmation", 1}})
                    .status,
                200);
    auto r =
        call("onlineRoom_start", *players[0], {{"roomID", id}, {"initData", deal(players, rules)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }
  std::string roomPath(const std::string& id) const { return "Matchmaking/GameRooms/" + id; }
  long beat(const Account& who, const std::string& id) {
    return put(db(roomPath(id) + "/players/" + who.uid, who), R"({".sv": "timestamp"})").status;
  }
  // Restarts the server on the same data, after writing `value` at `path` as
  // the service would (nothing written when `path` is empty).
  void restart(const std::string& path = "", const json& value = nullptr) {
    server->stop();
    if (!path.empty()) importAt(path, value);
    server->start();
  }
};

}  // namespace servertest
