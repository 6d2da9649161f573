#pragma once
// A backend test against a real server: the run's backend pointed at it, a
// private data folder, and polling helpers with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "../support/backend_endpoints.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "server_process.h"

namespace backendtest {

using testsupport::ServerProcess;

using testsupport::endpointsFor;

class BackendTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> serverArgs() { return {}; }
  // True for a suite that keeps scratch data of any shape in players' nodes:
  // its server accepts it there (--unchecked-user-nodes) instead of holding
  // those nodes to a name and a picture as a server in service does.
  virtual bool scratchInUserNodes() { return false; }

  void SetUp() override {
    std::vector<std::string> args = serverArgs();
    if (scratchInUserNodes()) args.push_back("--unchecked-user-nodes");
    server = std::make_unique<ServerProcess>(ServerProcess::quiet(args));
    char tmpl[] = "/tmp/dominoes-backend-game-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    gameDir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", gameDir.c_str(), 1);
    service().restart(endpointsFor(server->base()));
  }
  void TearDown() override {
    service().restart(endpointsFor(server->base()));
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(gameDir, ec);
  }

  static backend::Service& service() { return backend::Service::instance(); }

  // A server restart as a player's device sees one: the process stopped
  // (killed when `hard`), then started again on its data and its port.
  void stopServer(bool hard = false) {
    if (hard)
      server->kill9();
    else
      server->stop();
  }
  void startServer() { server->start(true); }

  // Polls like the frame loop until DONE holds or 20 s pass; true if it held.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      engine::AsyncQueue q;
      service().poll(q);
      for (auto& e : q.take()) events.push_back(std::move(e));
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      service().wait(20);
    }
  }

  // The first answer (not a streamed piece) with handle ID, or nullptr.
  const engine::AsyncEvent* answer(int id, std::size_t from = 0) const {
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].id == id && events[i].status != engine::AsyncStatus::Progress)
        return &events[i];
    return nullptr;
  }

  // Waits for the answer to ID (handles are unique, so an earlier arrival
  // counts); fails the test when none comes.
  engine::AsyncEvent await(int id) {
    EXPECT_TRUE(pumpUntil([&] { return answer(id) != nullptr; })) << "no answer to " << id;
    auto* e = answer(id);
    return e ? *e : engine::AsyncEvent{};
  }

  std::string signIn() {
    Firebase_Auth_signInAnonymously();
    EXPECT_TRUE(pumpUntil([] { return Firebase_Auth_getUserInfo() != "{}"; }));
    auto info = nlohmann::json::parse(Firebase_Auth_getUserInfo());
    return info.value("uid", "");
  }

  std::unique_ptr<ServerProcess> server;
  std::filesystem::path gameDir;
  std::vector<engine::AsyncEvent> events;
};

}  // namespace backendtest
