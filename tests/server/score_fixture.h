#pragma once
// What the score service's tests share: a server with a known pass phrase,
// signed request bodies and the three calls.
#include <ctime>

#include "codec/codec.h"
#include "fixture.h"

namespace servertest {

inline constexpr const char* kScorePassphrase = "test-phrase-0123";
inline constexpr std::int64_t kAppId = 52008958;

// 2024-05-06 00:00:00 UTC, a Monday.
inline constexpr std::int64_t kMonday = 1714953600000;
inline constexpr std::int64_t kDayMs = 86400000;

inline std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signing clock's 14-digit text (UTC + 4 hours) of `ms`.
inline std::string signingTime(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000 + 4 * 3600);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

struct ScorePlayer {
  Account account;
  std::int64_t userId = -4;
};

class ScoreTest : public ServerTest {
 protected:
  std::vector<std::string> serverArgs() override {
    std::vector<std::string> a = {"--score-passphrase", kScorePassphrase, "--quiet"};
    if (clockMs) {
      a.push_back("--score-now");
      a.push_back(std::to_string(clockMs));
    }
    if (devAwards) a.push_back("--score-dev-awards");
    return a;
  }
  // Restarts on the same data with the service's clock starting at `ms`
  // (0: the real clock).
  void restartAt(std::int64_t ms) {
    server->stop();
    server.reset();
    clockMs = ms;
    SetUp();
  }
  // The service's time now, as far as the test knows it.
  std::int64_t serviceNow() const { return clockMs ? clockMs : wallMs(); }

  // `body` with appId, a fresh uuid timed `at` (default: now), its hash and the token.
  json sign(json body, const Account& a, std::int64_t at = 0) const {
    body["appId"] = kAppId;
    body["uuid"] = signingTime(at ? at : serviceNow()) + "-" + codec::randomText(32);
    body["hash"] = codec::md5Hex(body["uuid"].get<std::string>() + kScorePassphrase);
    body["token"] = a.idToken;
    return body;
  }
  Response call(const std::string& op, const json& body) const {
    return post(base() + "/scoreapi2/service/scoreapi/" + op, body.dump(),
                {"Content-Type: application/json", "Accept: application/json"});
  }
  static int code(const Response& r) {
    json j = r.parsed();
    return j.is_object() && j.contains("status") ? j["status"].value("code", -1) : -1;
  }
  json loginBody(const Account& a, const std::string& city = "",
                 const std::string& name = "Игрок") const {
    return sign({{"deviceId", a.uid},
                 {"googleId", a.uid},
                 {"userCity", city},
                 {"userName", name},
                 {"userPhotoUrl", ""}},
                a);
  }
  ScorePlayer player(const std::string& city = "", const std::string& name = "Игрок") {
    ScorePlayer p{newAccount(), -4};
    login(p, city, name);
    return p;
  }
  void login(ScorePlayer& p, const std::string& city = "", const std::string& name = "Игрок") {
    auto r = call("userLogin", loginBody(p.account, city, name));
    EXPECT_EQ(r.status, 200) << r.body;
    p.userId = r.parsed().value("userId", std::int64_t(-4));
  }
  json awardBody(const ScorePlayer& p, std::int64_t points, const std::string& kind = "match",
                 const std::string& room = "") const {
    json b = {{"userId", p.userId}, {"points", points}};
    if (!kind.empty()) b["kind"] = kind;
    if (!room.empty()) b["roomID"] = room;
    return sign(b, p.account);
  }
  int award(const ScorePlayer& p, std::int64_t points, const std::string& kind = "match",
            const std::string& room = "") const {
    auto r = call("addScore", awardBody(p, points, kind, room));
    EXPECT_EQ(r.status, 200) << r.body;
    return code(r);
  }
  json top(const ScorePlayer& p, const std::string& type = "TOTAL",
           const std::string& city = "") const {
    json b = {{"userId", p.userId}, {"type", type}, {"categoryId", 1}, {"subCategoryId", 1}};
    if (!city.empty()) b["userCity"] = city;
    auto r = call("getTopScore", sign(b, p.account));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(code(r), 1) << r.body;
    return r.parsed()["ratingDatas"];
  }
  // The player's points in a list (0 when not in it).
  std::int64_t pointsOf(const ScorePlayer& p, const std::string& type = "TOTAL",
                        const std::string& city = "") const {
    for (const auto& e : top(p, type, city))
      if (e["googleId"] == p.account.uid) return e["userRating"].get<std::int64_t>();
    return 0;
  }

  std::int64_t clockMs = 0;
  bool devAwards = false;
};

}  // namespace servertest
