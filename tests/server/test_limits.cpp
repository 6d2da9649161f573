// The limits a server in public keeps: sign-ups per client address and
// writes per player (token buckets), answered 429 in each service's own
// error form while everyone else goes on.
#include <chrono>
#include <functional>
#include <string>

#include "score_fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

// How many of `tries` calls a bucket of `burst` refilled at `perSecond` may
// let through in `elapsed`: the burst, plus what came back meanwhile.
int mostAllowed(int burst, double perSecond, Clock::duration elapsed) {
  return burst + static_cast<int>(std::chrono::duration<double>(elapsed).count() * perSecond) + 1;
}

TEST(SignUpLimit, AnAddressPastItsBurstIsRefusedWhileAnotherSignsUp) {
  ServerProcess::Options o = ServerProcess::quiet();
  o.rateLimits = true;  // the server's defaults: 20 a minute, 40 at once
  ServerProcess server(o);
  const int burst = 40, tries = 50;
  int allowed = 0, refused = 0;
  auto start = Clock::now();
  for (int i = 0; i < tries; ++i) {
    Response r = signUpFrom(server.base(), "127.0.0.2");
    if (!r.curlError.empty()) GTEST_SKIP() << "cannot connect from 127.0.0.2: " << r.curlError;
    if (i < burst) {
      ASSERT_EQ(r.status, 200) << i << ": " << r.body;
    }
    if (r.status == 200) {
      ++allowed;
      continue;
    }
    ASSERT_EQ(r.status, 429) << r.body;
    ++refused;
    json e = r.parsed()["error"];
    EXPECT_EQ(e["code"], 429) << r.body;
    EXPECT_EQ(e["message"], "TOO_MANY_ATTEMPTS_TRY_LATER") << r.body;
    EXPECT_EQ(e["errors"][0]["message"], "TOO_MANY_ATTEMPTS_TRY_LATER") << r.body;
    EXPECT_EQ(r.header("retry-after"), "3");
  }
  EXPECT_LE(allowed, mostAllowed(burst, 20.0 / 60.0, Clock::now() - start));
  EXPECT_GT(refused, 0);
  // Another address is a bucket of its own; the refused one stays refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(signUpFrom(server.base(), "127.0.0.1").status, 200);
  EXPECT_EQ(signUpFrom(server.base(), "127.0.0.2").status, 429);
  // A forwarding header is a client's own word without a trusted proxy.
  auto forwarded = sendFrom("127.0.0.2", {"POST",
                                          server.base() + "/v1/accounts:signUp",
                                          "{}",
                                          {"X-Forwarded-For: 198.51.100.9"},
                                          std::chrono::seconds(10)});
  EXPECT_EQ(forwarded.status, 429) << forwarded.body;
  // Refreshing a token is no sign-up.
  Account a = signUp(server.base());
  auto refresh = sendFrom("127.0.0.2", {"POST",
                                        server.base() + "/v1/token?key=k",
                                        "grant_type=refresh_token&refresh_token=" + a.refreshToken,
                                        {"Content-Type: application/x-www-form-urlencoded"},
                                        std::chrono::seconds(10)});
  EXPECT_EQ(refresh.status, 200) << refresh.body;
}

TEST(SignUpLimit, ZeroSwitchesItOff) {
  ServerProcess::Options o = ServerProcess::quiet({"--signup-rate", "0", "--signup-burst", "1"});
  o.rateLimits = true;
  ServerProcess server(o);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signUpFrom(server.base(), "").status, 200) << i;
}

// Behind a reverse proxy the operator names, each forwarded client has its
// own bucket; anyone else's forwarding header still counts for nothing.
TEST(SignUpLimit, ClientsBehindATrustedProxyAreTold) {
  ServerProcess::Options o = ServerProcess::quiet(
      {"--trusted-proxies", "127.0.0.1", "--signup-rate", "1", "--signup-burst", "2"});
  o.rateLimits = true;
  ServerProcess server(o);
  auto from = [&](const char* source, const std::string& client) {
    std::vector<std::string> h;
    if (!client.empty()) h.push_back("X-Forwarded-For: " + client);
    return sendFrom(source, {"POST", server.base() + "/v1/accounts:signUp", "{}", h,
                             std::chrono::seconds(10)})
        .status;
  };
  if (!signUpFrom(server.base(), "127.0.0.2").curlError.empty()) GTEST_SKIP();
  for (const char* client : {"198.51.100.1", "198.51.100.2"}) {
    EXPECT_EQ(from("127.0.0.1", client), 200) << client;
    EXPECT_EQ(from("127.0.0.1", client), 200) << client;
    EXPECT_EQ(from("127.0.0.1", client), 429) << client;
  }
  // The proxy's own requests are the proxy's; an untrusted peer is itself
  // (it signed up once above) whatever it says.
  EXPECT_EQ(from("127.0.0.1", ""), 200);
  EXPECT_EQ(from("127.0.0.2", "198.51.100.3"), 200);
  EXPECT_EQ(from("127.0.0.2", "198.51.100.4"), 429);
}

// One write of a player through some service, and how that service says no.
struct WritePath {
  const char* name;
  std::function<Response(int i)> write;
  std::function<bool(const json&)> refusalForm;
};

class WriteLimitTest : public ScoreTest {
 protected:
  // Every write method goes to a scratch node under the player's own node.
  bool scratchInUserNodes() override { return true; }
  std::vector<std::string> serverArgs() override {
    auto a = ScoreTest::serverArgs();
    a.insert(a.end(), {"--write-rate", "1", "--write-burst", std::to_string(kBurst)});
    return a;
  }
  static constexpr int kBurst = 4;

  std::vector<WritePath> paths(const Account& a) {
    const std::string bucket = base() + "/v0/b/dominoes-local.appspot.com/o";
    std::string png = testpictures::png(100);
    auto dbForm = [](const json& j) { return j.contains("error") && j["error"].is_string(); };
    return {
        {"database",
         [this, a](int i) {
           // Every method that changes the tree counts alike.
           const std::string node = "Users/" + a.uid + "/scratch";
           switch (i % 4) {
             case 0:
               return put(db(node, a), R"({"n": 1})");
             case 1:
               return patch(db(node, a), R"({"m": 2})");
             case 2:
               return post(db(node, a), "3");
             default:
               return del(db(node, a));
           }
         },
         dbForm},
        {"storage",
         [bucket, a, png](int i) {
           std::vector<std::string> h{"Authorization: Firebase " + a.idToken};
           std::string name = a.uid + "/p" + std::to_string(i / 2) + ".png";
           if (i % 2) return del(bucket + "/" + urlEncode(name), h);
           h.push_back("Content-Type: image/png");
           return post(bucket + "?name=" + urlEncode(name), png, h);
         },
         [](const json& j) { return j["error"].is_object() && j["error"]["code"] == 429; }},
        {"functions",
         [this, a](int) {
           json body = {{"token", a.idToken},
                        {"name", "Room"},
                        {"private_", 0},
                        {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}};
           return post(base() + "/functions/onlineRoom_create", body.dump());
         },
         [](const json& j) { return j["error"]["status"] == "RESOURCE_EXHAUSTED"; }},
        {"score", [this, a](int) { return call("userLogin", loginBody(a)); },
         [](const json& j) { return j["status"]["code"] == 100; }},
    };
  }
};

TEST_F(WriteLimitTest, EveryWritePathCountsAndIsRefusedInItsOwnForm) {
  Account probe = newAccount();
  for (const auto& p : paths(probe)) ASSERT_LT(p.write(0).status, 300) << p.name;

  // Each path with a player of its own, so one path's writes are all it sees.
  for (std::size_t k = 0; k < paths(probe).size(); ++k) {
    const WritePath p = paths(newAccount())[k];
    const int tries = kBurst + 8;
    int allowed = 0, refused = 0;
    auto start = Clock::now();
    for (int i = 0; i < tries; ++i) {
      Response r = p.write(i);
      if (i < kBurst) {
        ASSERT_NE(r.status, 429) << p.name << " " << i;
      }
      if (r.status == 429) {
        ++refused;
        EXPECT_TRUE(p.refusalForm(r.parsed())) << p.name << ": " << r.body;
      } else {
        EXPECT_LT(r.status, 300) << p.name << " " << i << ": " << r.body;
        ++allowed;
      }
    }
    EXPECT_LE(allowed, mostAllowed(kBurst, 1, Clock::now() - start)) << p.name;
    EXPECT_GT(refused, 0) << p.name;
  }
}

TEST_F(WriteLimitTest, ReadsAndOtherPlayersGoOn) {
  Account busy = newAccount(), other = newAccount();
  auto write = [&](const Account& a) { return put(db("Users/" + a.uid + "/n", a), "1").status; };
  int refused = 0;
  for (int i = 0; i < kBurst + 8; ++i) refused += write(busy) == 429;
  ASSERT_GT(refused, 0);
  EXPECT_EQ(write(busy), 429);
  EXPECT_EQ(write(other), 200);
  EXPECT_EQ(get(db("Users/" + busy.uid + "/n", busy)).status, 200);
  json search = {{"token", busy.idToken}, {"CodeOrName", ""}};
  EXPECT_EQ(post(base() + "/functions/onlineRoom_search", search.dump()).status, 200);
  EXPECT_EQ(post(base() + "/functions/server_timestamp", "{}").status, 200);
  // Within a second or two the bucket has a token again.
  EXPECT_TRUE(eventually([&] { return write(busy) == 200; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace servertest
