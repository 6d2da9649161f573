#pragma once
// The fixture every black-box test starts from: a fresh data folder and a
// running server on an ephemeral port, plus address helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server_process.h"

namespace servertest {

using testsupport::RunResult;
using testsupport::runServerCommand;
using testsupport::serverBinary;
using testsupport::ServerProcess;
using testsupport::TempDir;

// A JSON string of `n` copies of `c`, quotes included.
inline std::string quoted(std::size_t n, char c) {
  std::string s(n + 2, c);
  s.front() = s.back() = '"';
  return s;
}

// A block-rules match of a and b with a to move, written at `at`: the table
// shows 25, 56 and only a's 23 fits.
inline json blockMatch(const Account& a, const Account& b, std::int64_t at) {
  return {{"order", {a.uid, b.uid}},
          {"data",
           {{a.uid, {{"hand", {"01", "23", "45"}}, {"points", 0}}},
            {b.uid, {{"hand", {"66", "02", "12"}}, {"points", 0}}},
            {"match", {{"0", "25"}, {"L", "2"}, {"R", "56"}}}}},
          {"matchInitData", {{"rules", 1}, {"maxPlayers", 2}}},
          {"playerTurn", a.uid},
          {"timestamp", at}};
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::testModeUnavailable(); !why.empty())
      GTEST_SKIP() << "cannot run the servers this run asks for: " << why;
    std::vector<std::string> args = serverArgs();
    if (scratchInUserNodes()) args.push_back("--unchecked-user-nodes");
    server = std::make_unique<ServerProcess>(data.path(), args);
  }
  void TearDown() override {
    if (server) {
      server->stop();
      // The sanitizers report to stderr; a crash or leak shows up here.
      EXPECT_EQ(server->output().find("ERROR: AddressSanitizer"), std::string::npos)
          << server->output();
      EXPECT_EQ(server->output().find("runtime error:"), std::string::npos) << server->output();
    }
  }
  // Extra command-line arguments for the server; override per suite.
  virtual std::vector<std::string> serverArgs() { return {}; }
  // True for a suite that keeps scratch data of any shape in players' nodes:
  // its server accepts it there (--unchecked-user-nodes) instead of holding
  // those nodes to a name and a picture as a server in service does.
  virtual bool scratchInUserNodes() { return false; }

  std::string base() const { return server->base(); }
  // {db}/<path>.json with an optional query ("auth=..&x=y", no '?').
  std::string db(const std::string& path, const std::string& query = "") const {
    std::string url = base() + "/db/" + path + ".json";
    if (!query.empty()) url += "?" + query;
    return url;
  }
  // {db}/<path>.json?auth=<token>[&extra]
  std::string db(const std::string& path, const Account& a, const std::string& extra = "") const {
    return db(path, "auth=" + a.idToken + (extra.empty() ? "" : "&" + extra));
  }
  Account newAccount() { return signUp(base()); }

  // Writes `value` at database `path` with the server's own rights, as its
  // services do: the --import command on the data folder.
  void importAt(const std::string& path, const json& value) {
    const std::filesystem::path file = data.path() / "import.json";
    std::ofstream(file) << value.dump();
    auto r = runServerCommand({"--import", path, file.string(), "--data", data.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  // Waits, polling, until `done` holds; false at the deadline.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
  }

  TempDir data;
  std::unique_ptr<ServerProcess> server;
};

// A suite at work in one signed-in player's own node, "Users"/<uid>: trees of
// any shape there, as scratch.
class ScratchNodeTest : public ServerTest {
 protected:
  bool scratchInUserNodes() override { return true; }
  void SetUp() override {
    ServerTest::SetUp();
    me = newAccount();
    home = "Users/" + me.uid;
  }
  // {db}/Users/<uid><rel>.json?auth=<token>[&extra]
  std::string url(const std::string& rel, const std::string& extra = "") {
    return db(home + rel, me, extra);
  }

  Account me;
  std::string home;
};

}  // namespace servertest
