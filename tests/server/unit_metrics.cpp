// The counters behind /metrics and /healthz, in process: the exposition
// text's escaping and histograms, and the health answer when the store fails.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "server/admin_routes.h"
#include "server/http/metrics.h"
#include "server/http/router.h"

namespace http = server::http;
using namespace std::chrono_literals;

namespace {

// Drives the metrics registry and the health route without a network, and reads the results as
// text. The metrics tests record requests or register gauges, render the registry and search the
// output for exact lines, so label order, number format and line ends all matter. The health test
// puts a probe behind the admin routes and sends a request through the router. This counter is for
// checks where a line must appear exactly once, which a plain find cannot show.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character instead of the match's length counts overlapping matches too, so
  // "aa" is found twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Metrics, LabelValuesAndHelpAreEscaped) {
  // The line break must come out as a backslash and the letter n, since a real one would end the
  // sample's line early.
  EXPECT_EQ(http::escapeLabelValue(R"(a"b\c)"
                                   "\n"),
            R"(a\"b\\c\n)");
  // Help text is not quoted in the exposition format, so its quotes stay as they are and only
  // backslashes and line breaks are escaped.
  EXPECT_EQ(http::escapeHelp("one\\two\nthree \"quoted\""), R"(one\\two\nthree "quoted")");
  http::Metrics m;
  m.addGauge("test_gauge", "A gauge\nof two lines.", {{"store", "a\"b"}}, [] { return 2.5; });
  std::string text = m.render();
  EXPECT_NE(text.find("# HELP test_gauge A gauge\\nof two lines.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("test_gauge{store=\"a\\\"b\"} 2.5\n"), std::string::npos) << text;
}

// A prefix matches only up to a path boundary, so "/dbx" and "/metricsx" fall to other. The auth
// paths are taken both bare and with the Google host name in front.
TEST(Metrics, PathsCountUnderTheirService) {
  struct Case {
    const char* path;
    http::Service service;
  } cases[] = {
      {"/db/Users/x.json", http::Service::database},
      {"/v0/b/bucket/o", http::Service::storage},
      {"/functions/onlineRoom_create", http::Service::functions},
      {"/scoreapi2/service/scoreapi/addScore", http::Service::score},
      {"/v1/accounts:signUp", http::Service::auth},
      {"/identitytoolkit.googleapis.com/v1/accounts:signUp", http::Service::auth},
      {"/securetoken.googleapis.com/v1/token", http::Service::auth},
      {"/v1/token", http::Service::auth},
      {"/healthz", http::Service::admin},
      {"/metrics", http::Service::admin},
      {"/metricsx", http::Service::other},
      {"/", http::Service::other},
      {"-", http::Service::other},
      {"/dbx", http::Service::other},
  };
  for (const auto& c : cases) EXPECT_EQ(http::serviceOf(c.path), c.service) << c.path;
}

TEST(Metrics, HistogramsAreCumulativeAndAgreeWithTheirCount) {
  http::Metrics m;
  m.request("/db/a.json", 200, 300us);  // <= 0.0005
  m.request("/db/a.json", 200, 2ms);    // <= 0.0025
  m.request("/db/a.json", 404, 7s);     // only +Inf
  m.request("/db/a.json", 999, 1ms);    // a status no one sends counts as 500
  std::string text = m.render();
  EXPECT_NE(text.find("dominoes_http_requests_total{service=\"database\",code=\"200\"} 2\n"),
            std::string::npos);
  EXPECT_NE(text.find("dominoes_http_requests_total{service=\"database\",code=\"500\"} 1\n"),
            std::string::npos);
  const std::string b = "dominoes_http_request_duration_seconds_bucket{service=\"database\",le=";
  EXPECT_NE(text.find(b + "\"0.0005\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(b + "\"0.001\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(b + "\"0.0025\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find(b + "\"5\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find(b + "\"+Inf\"} 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dominoes_http_request_duration_seconds_count{service=\"database\"} 4\n"),
            std::string::npos);
  EXPECT_NE(text.find("dominoes_http_request_duration_seconds_sum{service=\"database\"} 7.0033\n"),
            std::string::npos)
      << text;
  // Failed commits by store, each counted, unknown stores nowhere.
  m.commitFailed("database");
  m.commitFailed("database");
  m.commitFailed("accounts");
  m.commitFailed("elsewhere");
  text = m.render();
  EXPECT_NE(text.find("dominoes_store_commit_failures_total{store=\"database\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("dominoes_store_commit_failures_total{store=\"accounts\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(occurrences(text, "# TYPE dominoes_store_commit_failures_total counter\n"), 1u);
  // One HELP and TYPE per family, whatever order gauges come in.
  m.addGauge("z_size", "Z.", {{"k", "1"}}, [] { return 1; });
  m.addGauge("a_size", "A.", {}, [] { return 1; });
  m.addGauge("z_size", "Z.", {{"k", "2"}}, [] { return 1; });
  text = m.render();
  EXPECT_EQ(occurrences(text, "# TYPE z_size gauge\n"), 1u);
  EXPECT_EQ(occurrences(text, "# TYPE dominoes_http_request_duration_seconds histogram\n"), 1u);
}

TEST(Health, AnswersByTheProbe) {
  struct Case {
    const char* what;
    server::HealthProbe probe;
    unsigned status;
  } cases[] = {
      {"commits", [](std::function<void(std::string)> done) { done(""); }, 200},
      {"fails",
       [](std::function<void(std::string)> done) { done("disk I/O error in /secret/path"); }, 503},
      {"throws",
       [](std::function<void(std::string)>) { throw std::runtime_error("database is locked"); },
       503},
  };
  for (const auto& c : cases) {
    http::Metrics metrics;
    http::Router router;
    server::addAdminRoutes(router, metrics, c.probe);
    http::Request req{http::bhttp::verb::get, "/healthz", 11};
    http::Response r = http::dispatchNow(router, req);
    EXPECT_EQ(r.result_int(), c.status) << c.what;
    auto body = nlohmann::json::parse(r.body(), nullptr, false);
    EXPECT_EQ(body["status"], c.status == 200 ? "ok" : "unavailable") << c.what;
    EXPECT_EQ(r.body().find("secret"), std::string::npos) << "reasons stay in the log";
  }
}

}  // namespace
