// /healthz and /metrics: what watches a server in public reads, on the main
// port or on an admin address of its own.
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "fixture.h"

namespace servertest {
namespace {

// The samples of a scrape by series ("name{labels}"), after checking the
// text's form: every sample belongs to a family whose HELP and TYPE came
// first, once each.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  std::set<std::string> helped, typed;
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram))");
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*",?)*\})? (\S+))");
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, help)) {
      EXPECT_TRUE(helped.insert(m[1]).second) << "second HELP: " << line;
    } else if (std::regex_match(line, m, type)) {
      EXPECT_TRUE(typed.insert(m[1]).second) << "second TYPE: " << line;
      EXPECT_TRUE(helped.count(m[1])) << "TYPE before HELP: " << line;
    } else if (std::regex_match(line, m, sample)) {
      std::string family = m[1];
      for (const char* suffix : {"_bucket", "_sum", "_count"})
        if (!typed.count(family) && family.size() > std::strlen(suffix) &&
            family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
          family.resize(family.size() - std::strlen(suffix));
      EXPECT_TRUE(typed.count(family)) << "sample without TYPE: " << line;
      auto space = line.rfind(' ');
      EXPECT_TRUE(out.emplace(line.substr(0, space), std::stod(line.substr(space + 1))).second)
          << "repeated series: " << line;
    } else {
      ADD_FAILURE() << "not exposition format: '" << line << "'";
    }
  }
  return out;
}

double value(const std::map<std::string, double>& s, const std::string& series) {
  auto it = s.find(series);
  return it == s.end() ? 0 : it->second;
}

class AdminTest : public ServerTest {
 protected:
  // The counted writes go to scratch nodes under the player's own node.
  bool scratchInUserNodes() override { return true; }
  std::vector<std::string> serverArgs() override { return {"--quiet"}; }
  std::map<std::string, double> scrape(const std::string& at) {
    Response r = get(at + "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    return samples(r.body);
  }
  // Every process's figures added up: behind a balancer each counts its own
  // share of the requests.
  std::map<std::string, double> scrapeAll() {
    std::map<std::string, double> sum;
    for (auto* p : server->processes())
      for (const auto& [series, v] : scrape(p->base())) sum[series] += v;
    return sum;
  }
};

TEST_F(AdminTest, HealthzAnswersWhenTheStoreDoes) {
  Response r = get(base() + "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.parsed()["status"], "ok") << r.body;
  // No token is asked for, and writing there is no route.
  EXPECT_EQ(put(base() + "/healthz", "{}").status, 405);
}

// A known series of requests, then one scrape: every count is exactly theirs.
TEST_F(AdminTest, MetricsCountExactlyTheRequestsMade) {
  Account a = newAccount(), b = newAccount();                               // auth 200 x2
  EXPECT_EQ(post(base() + "/v1/token", "grant_type=nothing").status, 400);  // auth 400
  const std::string node = "Users/" + a.uid + "/m";
  auto stream = std::make_unique<EventStream>(db(node, a));  // database 200 (a stream)
  ASSERT_EQ(stream->status(), 200);
  ASSERT_TRUE(stream->next());  // put: the first value
  for (int i = 0; i < 3; ++i) ASSERT_EQ(put(db(node, a), std::to_string(i)).status, 200);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream->next());                    // 3 more puts
  EXPECT_EQ(put(db(node, b), "9").status, 401);                               // database 401
  EXPECT_EQ(get(db(node, a)).status, 200);                                    // database 200
  EXPECT_EQ(get(base() + "/nowhere").status, 404);                            // other 404
  EXPECT_EQ(post(base() + "/functions/server_timestamp", "{}").status, 200);  // functions 200

  auto s = scrapeAll();
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="auth",code="200"})"), 2);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="auth",code="400"})"), 1);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="database",code="200"})"), 5);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="database",code="401"})"), 1);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="other",code="404"})"), 1);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="functions",code="200"})"), 1);
  double total = 0;
  for (const auto& [k, v] : s)
    if (k.rfind("dominoes_http_requests_total{", 0) == 0 &&
        k.find(R"(service="admin")") == std::string::npos)
      total += v;
  EXPECT_EQ(total, 11);
  // A balancer's health checks are admin requests too; else there are none.
  if (server->processes().size() == 1) {
    EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="admin",code="200"})"), 0)
        << "the scrape itself is counted once it is answered";
  }
  // The histograms hold the same requests, their buckets rising to the count.
  EXPECT_EQ(value(s, R"(dominoes_http_request_duration_seconds_count{service="database"})"), 6);
  EXPECT_EQ(
      value(s, R"(dominoes_http_request_duration_seconds_bucket{service="database",le="+Inf"})"),
      6);
  EXPECT_GE(
      value(s, R"(dominoes_http_request_duration_seconds_bucket{service="database",le="5"})"),
      value(s, R"(dominoes_http_request_duration_seconds_bucket{service="database",le="0.001"})"));
  EXPECT_EQ(value(s, "dominoes_http_open_streams"), 1);
  EXPECT_EQ(value(s, R"(dominoes_stream_events_sent_total{event="put"})"), 4);
  EXPECT_EQ(value(s, R"(dominoes_stream_events_sent_total{event="patch"})"), 0);
  EXPECT_GE(value(s, "dominoes_db_commit_batches_total"), 1);
  EXPECT_GE(value(s, "dominoes_db_committed_writes_total"), 3);
  EXPECT_EQ(value(s, "dominoes_db_commit_duration_seconds_count"),
            value(s, "dominoes_db_commit_batches_total"));
  if (testsupport::testsUsePostgres()) {
    EXPECT_GT(value(s, R"(dominoes_store_size_bytes{store="postgresql"})"), 0);
  } else {
    EXPECT_GT(value(s, R"(dominoes_store_size_bytes{store="database"})"), 0);
    EXPECT_GT(value(s, R"(dominoes_store_size_bytes{store="accounts"})"), 0);
  }
  EXPECT_EQ(value(s, "dominoes_signups_refused_total"), 0);
  EXPECT_EQ(value(s, R"(dominoes_writes_refused_total{service="database"})"), 0);

  // The stream closing is seen; the first scrape is counted by the second.
  stream.reset();
  EXPECT_TRUE(eventually([&] { return value(scrapeAll(), "dominoes_http_open_streams") == 0; }));
  EXPECT_GE(value(scrapeAll(), R"(dominoes_http_requests_total{service="admin",code="200"})"), 2);
}

class LimitedAdminTest : public AdminTest {
  std::vector<std::string> serverArgs() override {
    return {"--quiet", "--signup-rate", "1", "--signup-burst", "2", "--write-rate",
            "1",       "--write-burst", "2"};
  }
};

TEST_F(LimitedAdminTest, RefusalsByTheLimitsAreCounted) {
  int refusedSignUps = 0;
  Account a = newAccount();
  for (int i = 0; i < 4; ++i) refusedSignUps += signUpFrom(base(), "").status == 429;
  int refusedWrites = 0;
  for (int i = 0; i < 6; ++i)
    refusedWrites += put(db("Users/" + a.uid + "/n", a), "1").status == 429;
  ASSERT_GT(refusedSignUps, 0);
  ASSERT_GT(refusedWrites, 0);
  auto s = scrapeAll();
  EXPECT_EQ(value(s, "dominoes_signups_refused_total"), refusedSignUps);
  EXPECT_EQ(value(s, R"(dominoes_writes_refused_total{service="database"})"), refusedWrites);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="auth",code="429"})"), refusedSignUps);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="database",code="429"})"),
            refusedWrites);
}

// With --admin-listen the two are served there alone, and the main port
// knows nothing of them.
TEST(AdminListen, HealthAndMetricsMoveToTheAdminAddress) {
  // One process: its own two listening addresses are what is looked at.
  ServerProcess::Options o = ServerProcess::quiet({"--admin-listen", "127.0.0.1:0"});
  o.single = true;
  ServerProcess server(o);
  std::smatch m;
  std::string out = server.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(admin on 127\.0\.0\.1:(\d+)\n)"))) << out;
  const std::string admin = "http://127.0.0.1:" + m[1].str();
  ASSERT_NE(m[1].str(), std::to_string(server.port()));

  EXPECT_EQ(get(server.base() + "/healthz").status, 404);
  EXPECT_EQ(get(server.base() + "/metrics").status, 404);
  EXPECT_EQ(get(admin + "/healthz").status, 200);
  // The admin address serves nothing of the players'.
  EXPECT_EQ(get(admin + "/db/Blocked.json").status, 404);
  EXPECT_EQ(post(admin + "/v1/accounts:signUp", "{}").status, 404);
  Account a = signUp(server.base());
  Response r = get(admin + "/metrics");
  ASSERT_EQ(r.status, 200);
  auto s = samples(r.body);
  // The main port's requests are counted there too.
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="auth",code="200"})"), 1);
  EXPECT_EQ(value(s, R"(dominoes_http_requests_total{service="admin",code="404"})"), 2);
}

}  // namespace
}  // namespace servertest
