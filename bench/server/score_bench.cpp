// dominoes-score-bench: the score service with a million players. The store
// is bulk-loaded directly (players, their points per period and the log of
// every award, spread over a year of weeks and months and over countries),
// then a real dominoes-server starts on it and the requests are measured
// over HTTP on loopback: "getTopScore" for random players, periods and
// scopes, "addScore" from many connections at once and both together, with
// the server's resident and peak memory after its start and at the end. With --store URL
// (or --postgres: a throw-away cluster) the loaded file is migrated into
// that PostgreSQL store and the server runs on it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "load_client.h"
#include "server/auth/tokens.h"
#include "server/clock.h"
#include "server/db/sqlite.h"
#include "server/score/periods.h"
#include "server/score/score_store.h"
#include "server/store/migrate.h"
#include "server/store/node_store.h"
#include "server_process.h"

namespace {

namespace asio = loadclient::asio;
namespace http = loadclient::http;
using tcp = loadclient::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
namespace score = server::score;

const char* kPassphrase = "bench-passphrase";
const char* kCountries[] = {"RU", "DE", "FR", "IT", "ES", "US", "BR", "MX", "AR", "TR",
                            "UA", "KZ", "BY", "PL", "CU", "DO", "VE", "CO", "PE", "CL",
                            "GB", "IN", "NG", "EG", "MA", "PT", "NL", "SE", "CN", "JP"};

struct Options {
  std::int64_t players = 1'000'000;
  std::int64_t awards = 10'000'000;
  int lookups = 20'000;
  int awardRequests = 50'000;
  int connections = 16;
  int threads = 4;
  std::string store;  // postgresql://...; "pg": a throw-away cluster
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string uidOf(std::int64_t id) {
  return "benchplayer" + std::to_string(id);
}
const char* countryOf(std::int64_t id) {
  return kCountries[std::size_t(id) % std::size(kCountries)];
}

json signedBody(json body, const std::string& token) {
  body["appId"] = 52008958;
  body["uuid"] = score::signingTimeText(server::nowMs()) + "-" + codec::randomText(32);
  body["hash"] = codec::md5Hex(body["uuid"].get<std::string>() + kPassphrase);
  body["token"] = token;
  return body;
}

// Players, their points per (period, key) and the award log, written in one
// transaction. Each player's awards fall on random days of the last year,
// a fifth of them in the current week, so every list is long.
void bulkLoad(const std::filesystem::path& file, const Options& o) {
  auto started = Clock::now();
  score::ScoreStore store(file, "OFF");
  auto& c = store.connection();
  c.exec("PRAGMA cache_size=-1000000");
  const std::int64_t now = server::nowMs();
  const std::int64_t weekStart = score::periodKey(score::Period::week, now) * 86'400'000;
  std::mt19937_64 rng(12345);
  server::db::Transaction t(c, true);
  std::int64_t seq = 0;
  std::vector<score::PointsRow> rows;
  for (std::int64_t id = 1; id <= o.players; ++id) {
    score::PlayerRow p;
    p.id = id;
    p.uid = uidOf(id);
    p.name = "Игрок " + std::to_string(id);
    p.city = countryOf(id);
    p.created = now - 400 * std::int64_t(86'400'000);
    p.allowanceAt = p.created;
    store.putPlayer(p);
  }
  std::fprintf(stderr, "score-bench: %lld players written in %.1f s\n", (long long)o.players,
               seconds(Clock::now() - started));
  // Awards in player order; the periods each touches are summed first.
  const std::int64_t perPlayer = o.awards / o.players, extra = o.awards % o.players;
  std::map<std::pair<int, std::int64_t>, std::pair<std::int64_t, std::int64_t>> sums;
  for (std::int64_t id = 1; id <= o.players; ++id) {
    sums.clear();
    const std::int64_t n = perPlayer + (id <= extra ? 1 : 0);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t at =
          rng() % 5 == 0
              ? weekStart +
                    std::int64_t(rng() % std::uint64_t(std::max<std::int64_t>(1, now - weekStart)))
              : now - std::int64_t(rng() % (365ull * 86'400'000));
      static const std::int64_t kAmounts[] = {5, 10, 15, 25, 40, 55, 20, 50, 110, 220, 100, 880};
      const std::int64_t points = kAmounts[rng() % std::size(kAmounts)];
      ++seq;
      store.addAward(seq, id, points, "offline", "", at);
      for (int period = 0; period < score::kPeriods; ++period) {
        auto& s = sums[{period, score::periodKey(score::Period(period), at)}];
        s.first += points;
        s.second = seq;
      }
    }
    for (const auto& [k, v] : sums) rows.push_back({id, k.first, k.second, v.first, v.second});
  }
  std::fprintf(stderr, "score-bench: %lld awards written in %.1f s\n", (long long)seq,
               seconds(Clock::now() - started));
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.period, a.key, a.player) < std::tie(b.period, b.key, b.player);
  });
  for (const auto& r : rows) store.addPoints(r);
  t.commit();
  std::printf("setup: %lld players, %lld awards, %zu period rows bulk-loaded in %.1f s\n",
              (long long)o.players, (long long)seq, rows.size(), seconds(Clock::now() - started));
}

// The server's resident and peak memory, from /proc.
void printMemory(const char* when, pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, rss = "?", peak = "?";
  while (std::getline(in, line)) {
    auto value = [&] {
      auto v = line.substr(line.find(':') + 1);
      return v.substr(v.find_first_not_of(" \t"));
    };
    if (line.starts_with("VmRSS:")) rss = value();
    if (line.starts_with("VmHWM:")) peak = value();
  }
  std::printf("server memory %s: resident %s, peak %s\n", when, rss.c_str(), peak.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::int64_t {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "score-bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::atoll(argv[++i]);
    };
    if (a == "--players")
      o.players = next();
    else if (a == "--awards")
      o.awards = next();
    else if (a == "--lookups")
      o.lookups = int(next());
    else if (a == "--award-requests")
      o.awardRequests = int(next());
    else if (a == "--connections")
      o.connections = int(next());
    else if (a == "--threads")
      o.threads = int(next());
    else if (a == "--store" && i + 1 < argc)
      o.store = argv[++i];
    else if (a == "--postgres")
      o.store = "pg";
    else {
      std::printf(
          "usage: dominoes-score-bench [--players N] [--awards N] [--lookups N]\n"
          "       [--award-requests N] [--connections C] [--threads T]\n"
          "       [--store postgresql://... | --postgres]\n"
          "Defaults: 1000000 players, 10000000 awards, 20000 lookups, 50000 award requests,\n"
          "16 connections, 4 server I/O threads.\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (o.players < 1 || o.awards < 0 || o.connections < 1 || o.awardRequests > o.players) {
    std::fprintf(stderr, "score-bench: bad sizes (award requests go to distinct players)\n");
    return 2;
  }

  testsupport::TempDir dir("score-bench");
  bulkLoad(dir.path() / "score.sqlite", o);
  server::auth::TokenService tokens(
      server::auth::TokenService::loadOrCreateSecret(dir.path() / "token_secret"), "dominoes-local",
      86400);

  testsupport::ServerProcess::Options so;
  so.dataDir = dir.path();
  so.args = {"--quiet", "--score-passphrase", kPassphrase, "--threads", std::to_string(o.threads)};
  so.sqliteOnly = true;
  if (!o.store.empty()) {
    if (o.store == "pg") o.store = testsupport::freshTestStore();
    // An empty tree beside the scores, as a data folder has.
    server::store::openSqliteNodeStore((dir.path() / "database.sqlite").string(), "NORMAL");
    auto t0 = Clock::now();
    if (server::store::migrateFolder(dir.path(), o.store) != 0) return 1;
    std::printf("migrated into the PostgreSQL store in %.1f s\n", seconds(Clock::now() - t0));
    so.args.insert(so.args.end(), {"--store", o.store});
  }
  so.keepStderr = false;
  so.startDeadline = std::chrono::minutes(10);
  auto started = Clock::now();
  testsupport::ServerProcess srv(so);
  std::printf("server start with the lists rebuilt: %.1f s\n", seconds(Clock::now() - started));
  printMemory("after start", srv.pid());
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(srv.port()));

  const char* kTypes[] = {"WEEK", "MONTH", "TOTAL"};
  // Sends `count` requests on `connections` connections of their own, the
  // k-th made by make(k, rng) as (operation, body); what came back.
  struct Measured {
    loadclient::Summary latency;
    double wall = 0;
    int failed = 0;
    long rows = 0;
  };
  using Request = std::pair<const char*, std::string>;
  auto measure = [&](int connections, int count,
                     const std::function<Request(int, std::mt19937_64&)>& make) {
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(connections));
    std::atomic<int> next{0}, failed{0};
    std::atomic<long> rows{0};
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int c = 0; c < connections; ++c)
      ts.emplace_back([&, c] {
        loadclient::HttpClient cl(ep);
        std::mt19937_64 rng(std::uint64_t(c) * 7919 + 1);
        for (int k; (k = next.fetch_add(1)) < count;) {
          auto [op, text] = make(k, rng);
          auto s = Clock::now();
          auto [status, reply] =
              cl.request(http::verb::post, std::string("/scoreapi2/service/scoreapi/") + op, text);
          lat[std::size_t(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - s).count());
          json j = json::parse(reply, nullptr, false);
          if (status != 200 || !j.is_object() || j["status"]["code"] != 1) {
            if (failed.fetch_add(1) < 3)
              std::fprintf(stderr, "score-bench: %u %s\n", status, reply.c_str());
          } else if (j.contains("ratingDatas")) {
            rows += long(j["ratingDatas"].size());
          }
        }
      });
    for (auto& t : ts) t.join();
    Measured m;
    m.wall = seconds(Clock::now() - t0);
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    m.latency = loadclient::summarize(all);
    m.failed = failed;
    m.rows = rows;
    return m;
  };
  auto lookup = [&](int, std::mt19937_64& rng) {
    const std::int64_t id = 1 + std::int64_t(rng() % std::uint64_t(o.players));
    json body = {
        {"userId", id}, {"type", kTypes[rng() % 3]}, {"categoryId", 1}, {"subCategoryId", 1}};
    if (rng() % 2) body["userCity"] = countryOf(id);
    return Request{"getTopScore", signedBody(body, tokens.issue(uidOf(id))).dump()};
  };
  // Awards go to distinct players spread over all with a stride, so they reach every list.
  const std::int64_t stride = std::max<std::int64_t>(1, o.players / std::max(1, o.awardRequests));
  auto award = [&](std::int64_t k, const char* kind) {
    const std::int64_t id = 1 + (k * stride) % o.players;
    return Request{"addScore", signedBody({{"userId", id}, {"points", 25}, {"kind", kind}},
                                          tokens.issue(uidOf(id)))
                                   .dump()};
  };
  auto sayLatency = [](const Measured& m) {
    std::printf("  latency p50=%.2f ms  p99=%.2f ms  max=%.2f ms\n", m.latency.p50, m.latency.p99,
                m.latency.max);
  };
  {
    Measured m = measure(o.connections, o.lookups, lookup);
    std::printf(
        "getTopScore: %d requests on %d connections in %.1f s (%.0f/s), %d failed, %.1f rows "
        "each\n",
        o.lookups, o.connections, m.wall, o.lookups / m.wall, m.failed,
        double(m.rows) / std::max(1, o.lookups - m.failed));
    sayLatency(m);
  }
  {
    // One offline match award each.
    Measured m = measure(o.connections, o.awardRequests,
                         [&](int k, std::mt19937_64&) { return award(k, "match"); });
    std::printf("addScore: %d awards on %d connections in %.1f s: %.0f awards/s, %d failed\n",
                o.awardRequests, o.connections, m.wall, o.awardRequests / m.wall, m.failed);
    sayLatency(m);
  }
  {
    // Lists while awards come in (the same players' daily rewards): on a
    // shared store each list first takes in the awards made since the last.
    const int half = std::max(1, o.connections / 2);
    Measured lists, awards;
    std::thread t([&] { lists = measure(half, o.lookups / 2, lookup); });
    awards = measure(half, o.awardRequests / 2,
                     [&](int k, std::mt19937_64&) { return award(2 * k, "daily"); });
    t.join();
    std::printf(
        "getTopScore while awards come in: %d requests on %d connections in %.1f s (%.0f/s), %d "
        "failed\n",
        o.lookups / 2, half, lists.wall, (o.lookups / 2) / lists.wall, lists.failed);
    sayLatency(lists);
    std::printf("  beside %d daily rewards on %d connections: %.0f awards/s, %d failed\n",
                o.awardRequests / 2, half, (o.awardRequests / 2) / awards.wall, awards.failed);
  }
  printMemory("at the end", srv.pid());
  srv.stop();
  return 0;
}
