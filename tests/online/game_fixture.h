#pragma once
// The online table headless, with a stand-in for the room: the controller's
// calls to the outside are recorded, and the room's answers are delivered as
// the backend would deliver them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/game_doc.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/http.h"
#include "nlohmann/json.hpp"
#include "online/game_controller.h"
#include "online/room_intent.h"
#include "table/controller.h"
#include "table/effects.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/popup.h"
#include "ui/view_scaler.h"

namespace online_test {

using nlohmann::json;

// The local seat's uid before sign-in (the table's stand-in), and two others.
inline const std::string kMe = "local_player";
inline const std::string kBob = "bob_uid";
inline const std::string kCat = "cat_uid";
inline const std::string kRoom = "ABC234";

// What the controller asked of the outside world; kept beyond its screen.
struct Outside {
  std::vector<std::string> writes;
  std::vector<int> writeHandles;
  std::vector<std::string> jumps, drops;
  int exits = 0, deletes = 0, beats = 0, stops = 0;
  int readHandle = engine::kNone, listenHandle = engine::kNone, beatHandle = engine::kNone;
};
inline Outside* outside = nullptr;

class StandInGame : public RealTime_OnlineRoom_game {
 protected:
  std::string localUid() const override { return kMe; }
  int readRoom() override { return outside->readHandle = engine::newRequestHandle(); }
  int listenRoom() override { return outside->listenHandle = engine::newRequestHandle(); }
  void stopListening(int) override { ++outside->stops; }
  int beat() override {
    ++outside->beats;
    return outside->beatHandle = engine::newRequestHandle();
  }
  int writeData(const std::string& j) override {
    outside->writes.push_back(j);
    outside->writeHandles.push_back(engine::newRequestHandle());
    return outside->writeHandles.back();
  }
  void deleteRoom() override { ++outside->deletes; }
  void sendJump(const std::string& uid) override { outside->jumps.push_back(uid); }
  void sendDrop(const std::string& uid) override { outside->drops.push_back(uid); }
  void sendExit() override { ++outside->exits; }
};

class OnlineGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-online-game-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    // Nothing here may reach a real service: the remote cards' reads go nowhere.
    for (const char* k : {"DOMINOES_AUTH_BASE", "DOMINOES_TOKEN_BASE", "DOMINOES_STORAGE_BASE"})
      ::setenv(k, "http://127.0.0.1:9", 1);
    ::setenv("DOMINOES_DB_BASE", "http://127.0.0.1:9/db", 1);
    ::setenv("DOMINOES_FUNCTIONS_BASE", "http://127.0.0.1:9/functions", 1);
    seen = Outside{};
    outside = &seen;
    game = std::make_unique<engine::Game>(engine::headlessOptions(540, 960));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("Online_game", [](engine::Game& g) {
      g.create<background>();
      g.create<ViewScaler_controller>();
      g.create<StandInGame>();
    });
    for (const char* s : {"Plain", "Online", "Online_matchmaking"})
      game->screens().add(s, [](engine::Game& g) { g.create<ViewScaler_controller>(); });
    ASSERT_TRUE(game->start("Plain"));
  }
  void TearDown() override {
    drv.reset();
    game.reset();
    outside = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Opens the online table for the room and runs the change of screen.
  void openTable() {
    OnlineRoom_goTo(*game, kRoom, "Online_game");
    drv->step();
  }
  RealTime_OnlineRoom_game* ctl() { return game->first<RealTime_OnlineRoom_game>(); }

  // A room record around a game document: its players' heartbeats and the boneyard list.
  static json record(json data, const std::map<std::string, long long>& players, long long ts,
                     const json& boneyard = nullptr) {
    json r = {{"status", "playing"}, {"admin", {{"uid", kMe}}}, {"players", json::object()}};
    for (const auto& [uid, t] : players) r["players"][uid] = t;
    if (!data.is_null()) {
      data["timestamp"] = ts;
      r["data"] = data;
    }
    if (!boneyard.is_null()) r["boneyard"] = boneyard;
    return r;
  }

  // The backend's answer to HANDLE: the node's value, or a failure (no "exists").
  void deliver(int handle, const char* event, const json& value, bool failed = false,
               int httpStatus = 0) {
    engine::AsyncEvent e;
    e.kind = engine::AsyncEvent::Kind::Backend;
    e.id = handle;
    e.httpStatus = httpStatus;
    e.data = {{"type", "Firebase"}, {"event", event}, {"Id", handle}, {"ref", ""}};
    if (failed) {
      e.status = engine::AsyncStatus::Failed;
      e.data["error"] = "refused";
    } else {
      e.data["value"] = value.dump();
      e.data["exists"] = value.is_null() ? 0 : 1;
    }
    game->async().post(std::move(e));
    drv->step();
  }
  void firstRead(const json& rec) { deliver(seen.readHandle, "RealTime_Node_read_once", rec); }
  void change(const json& rec) { deliver(seen.listenHandle, "RealTime_Node_read", rec); }

  // Opens the table on the document with these heartbeats, read at time TS.
  void start(const json& doc, const std::map<std::string, long long>& players,
             long long ts = 1000000, const json& boneyard = nullptr) {
    openTable();
    firstRead(record(doc, players, ts, boneyard));
  }

  // The message popup on show (its title and text), or nullptr.
  Popup_ok* messageWith(const std::string& text) {
    for (Popup_ok* p : game->all<Popup_ok>())
      if (p->text == text) return p;
    return nullptr;
  }

  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 600) {
    return drv->stepUntil(pred, maxFrames);
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
  Outside seen;
};

using testsupport::doc;

}  // namespace online_test
