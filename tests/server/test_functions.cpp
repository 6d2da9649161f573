// The two small cloud functions and the functions' error form.
#include <chrono>
#include <string>

#include "fixture.h"

namespace servertest {
namespace {

class FunctionsTest : public ServerTest {
 protected:
  std::string fn(const std::string& name) { return base() + "/functions/" + name; }
};

class DefaultCountryTest : public FunctionsTest {
  std::vector<std::string> serverArgs() override { return {"--default-country", "RU"}; }
};

// A test clock: the daily check of a game on the server's time sees that day.
class TestClockTest : public FunctionsTest {
 public:
  static constexpr long long kAt = 1707480000000LL;  // 2024-02-09 12:00 UTC
  // The clock is passed as milliseconds since the epoch, the unit in which the timestamp is
  // answered.
  std::vector<std::string> serverArgs() override { return {"--score-now", std::to_string(kAt)}; }
};

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(FunctionsTest, ServerTimestampAnswersWithOrWithoutAToken) {
  auto a = newAccount();
  // No token, an empty one, an unreadable one and a real one: each must get the time, so the token
  // never decides the answer.
  for (const std::string& body :
       {std::string("{}"), std::string(R"({"token":""})"), std::string(R"({"token":"garbage"})"),
        json{{"token", a.idToken}}.dump()}) {
    // The clock is read on both sides of the request, so the server's time must lie between the
    // two readings, give or take one second.
    auto before = nowMs();
    auto r = post(fn("server_timestamp"), body);
    auto after = nowMs();
    ASSERT_EQ(r.status, 200) << body << " " << r.body;
    auto j = r.parsed();
    // Fatal, so that the conversions below run on an integer only.
    ASSERT_TRUE(j["timestamp"].is_number_integer()) << r.body;
    EXPECT_GE(j["timestamp"].get<long long>(), before - 1000);
    EXPECT_LE(j["timestamp"].get<long long>(), after + 1000);
  }
}

TEST_F(TestClockTest, ServerTimestampRunsOnTheTestClock) {
  auto r = post(fn("server_timestamp"), "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  const long long t = r.parsed()["timestamp"].get<long long>();
  EXPECT_GE(t, kAt);
  // 86400000 ms is one day. A server on the wall clock would answer a time close to nowMs() and
  // fail here, although it passes the lower bound above.
  EXPECT_LT(t, nowMs() - 86400000LL) << "not the wall clock";
}

TEST_F(FunctionsTest, GeoLocationWithoutADefaultIsAnError) {
  auto r = post(fn("geoLocation_set"), "{}");
  // This failure comes with status 200 and as plain text, so only the body tells it from a country
  // code.
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("content-type").find("text/plain"), std::string::npos);
  EXPECT_NE(r.body.find("error"), std::string::npos) << r.body;
}

TEST_F(DefaultCountryTest, LoopbackCallersGetTheDefaultCountry) {
  auto a = newAccount();
  for (const std::string& body : {std::string("{}"), json{{"token", a.idToken}}.dump()}) {
    auto r = post(fn("geoLocation_set"), body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "RU");  // two letters, no quotes, no line end
    EXPECT_NE(r.header("content-type").find("text/plain"), std::string::npos);
  }
}

TEST_F(FunctionsTest, BadCallsAnswerTheErrorForm) {
  // "[1,2]" and "\"text\"" are valid JSON but not objects, and get the same 400 as a body that
  // does not parse. An unknown name is 404 even with a good body.
  struct Case {
    std::string name, body;
    long status;
  } cases[] = {
      {"server_timestamp", "not json", 400},
      {"server_timestamp", "[1,2]", 400},
      {"geoLocation_set", "\"text\"", 400},
      {"no_such_function", "{}", 404},
  };
  for (const auto& c : cases) {
    auto r = post(fn(c.name), c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.body;
    auto j = r.parsed();
    // Fatal, because the lookups below need an object.
    ASSERT_TRUE(j.is_object()) << r.body;
    EXPECT_TRUE(j["error"]["status"].is_string()) << r.body;
    EXPECT_TRUE(j["error"]["message"].is_string()) << r.body;
  }
  EXPECT_EQ(post(fn("server_timestamp"), "not json").parsed()["error"]["status"],
            "INVALID_ARGUMENT");
  // The function exists but is called by POST, hence 405 and not the 404 of an unknown name.
  EXPECT_EQ(get(fn("server_timestamp")).status, 405);
}

}  // namespace
}  // namespace servertest
