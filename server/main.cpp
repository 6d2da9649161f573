// dominoes-server: sign-in, realtime database, picture storage and cloud
// functions for the dominoes game, on one port.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "server/auth/accounts.h"
#include "server/auth/routes.h"
#include "server/auth/tokens.h"
#include "server/db/database.h"
#include "server/db/routes.h"
#include "server/functions/builtin.h"
#include "server/functions/geo.h"
#include "server/functions/registry.h"
#include "server/health.h"
#include "server/http/server.h"
#include "server/rooms/room_service.h"
#include "server/score/score_service.h"
#include "server/services.h"
#include "server/storage/routes.h"
#include "server/store/migrate.h"
#include "server/store/node_store.h"
#include "server/store/pg.h"
#include "server/store/pg_accounts.h"

namespace {

const char* kUsage =
    "Usage: dominoes-server --listen HOST:PORT --data DIR [options]\n"
    "       dominoes-server --set-blocked true|false --data DIR\n"
    "       dominoes-server --import PATH FILE --data DIR\n"
    "       dominoes-server --migrate --from DIR --store URL\n"
    "\n"
    "Serves sign-in, the realtime database, picture storage and cloud functions\n"
    "of the dominoes game on one port.\n"
    "\n"
    "  --listen HOST:PORT      address to serve (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --data DIR              data folder, created on first start (required)\n"
    "  --store URL             keep everything in a PostgreSQL store (postgresql://...) that\n"
    "                          several server processes share (default: SQLite in --data)\n"
    "  --api-key K             accept only this API key on sign-in (default: any)\n"
    "  --project ID            project id in tokens (default dominoes-local)\n"
    "  --default-country CC    country for callers without a known one (two letters)\n"
    "  --geoip FILE.mmdb       MaxMind-format country database\n"
    "  --threads N             I/O threads (default: number of cores, at most 4)\n"
    "  --token-lifetime S      id token lifetime in seconds (default 3600)\n"
    "  --keepalive S           seconds of silence before a stream keep-alive (default 30)\n"
    "  --sync full|normal      SQLite synchronous mode: full survives a power loss, normal a "
    "killed process (default full)\n"
    "  --quiet                 no per-request log lines\n"
    "  --room-periods LIST     the room service's times in ms, e.g. jumpTurn=1000,tick=100\n"
    "                          (viewerGone confirmations adminConfirmation jumpTurn dropPlayer\n"
    "                          idleTurn followUp finishedRoom abandonedRoom emptyRoom tick)\n"
    "  --score-passphrase P    score request pass phrase (default DOMINOES_SCORE_PASSPHRASE,\n"
    "                          else the game's built-in one)\n"
    "  --score-dev-awards      accept the leaderboard screen's \"Add +1\" (development builds)\n"
    "  --score-now MS          test clocks only: the score service's clock starts at MS ms since\n"
    "                          1970 UTC and runs on from there; never in service\n"
    "  --unchecked-user-nodes  accept any data a player writes under Users/<uid> (for test\n"
    "                          suites that use it as scratch space; never in service)\n"
    "  --set-blocked true|false  set the remote block flag and exit\n"
    "  --import PATH FILE      write the JSON of FILE (- for stdin) at database PATH and exit\n"
    "  --migrate --from DIR    copy the data folder DIR into the --store and exit\n"
    "  --help                  this text\n";

struct Options {
  std::string host = "127.0.0.1";
  unsigned short port = 8787;
  std::optional<std::filesystem::path> data;
  std::optional<std::string> store;  // postgresql://... ; none: SQLite files in `data`
  bool migrate = false;
  std::optional<std::filesystem::path> migrateFrom;
  std::optional<std::string> apiKey, defaultCountry, setBlocked;
  std::optional<std::pair<std::string, std::string>> import;
  std::optional<std::filesystem::path> geoip;
  std::string project = "dominoes-local";
  std::size_t threads = 0;
  long tokenLifetime = 3600;
  long keepAlive = 30;
  std::string sync = "FULL";
  bool quiet = false;
  bool uncheckedUserNodes = false;
  server::rooms::RoomPeriods roomPeriods;
  std::optional<std::string> scorePassphrase;
  std::optional<std::int64_t> scoreNow;
  bool scoreDevAwards = false;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "dominoes-server: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

long number(const std::string& flag, const std::string& text, long min, long max) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max)
    usageError(flag + " needs a number from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) usageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--listen") {
      std::string v = value();
      auto colon = v.rfind(':');
      if (colon == std::string::npos) usageError("--listen needs HOST:PORT");
      o.host = v.substr(0, colon);
      if (o.host.size() >= 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = static_cast<unsigned short>(number("--listen", v.substr(colon + 1), 0, 65535));
    } else if (a == "--data") {
      o.data = value();
    } else if (a == "--store") {
      o.store = value();
      if (!server::store::isPostgresUrl(*o.store))
        usageError("--store needs a postgresql:// address");
    } else if (a == "--migrate") {
      o.migrate = true;
    } else if (a == "--from") {
      o.migrateFrom = value();
    } else if (a == "--api-key") {
      o.apiKey = value();
    } else if (a == "--project") {
      o.project = value();
      if (o.project.empty()) usageError("--project needs a name");
    } else if (a == "--default-country") {
      auto code = server::functions::countryCode(value());
      if (!code) usageError("--default-country needs a two-letter country code");
      o.defaultCountry = code;
    } else if (a == "--geoip") {
      o.geoip = value();
    } else if (a == "--threads") {
      o.threads = static_cast<std::size_t>(number(a, value(), 1, 256));
    } else if (a == "--token-lifetime") {
      o.tokenLifetime = number(a, value(), 1, 86400 * 30);
    } else if (a == "--keepalive") {
      o.keepAlive = number(a, value(), 1, 3600);
    } else if (a == "--sync") {
      std::string v = value();
      if (v == "full")
        o.sync = "FULL";
      else if (v == "normal")
        o.sync = "NORMAL";
      else
        usageError("--sync needs full or normal");
    } else if (a == "--import") {
      std::string at = value();
      o.import = std::make_pair(at, value());
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--room-periods") {
      std::string problem;
      auto p = server::rooms::parseRoomPeriods(value(), &problem);
      if (!p) usageError("--room-periods: " + problem);
      o.roomPeriods = *p;
    } else if (a == "--score-passphrase") {
      o.scorePassphrase = value();
      if (o.scorePassphrase->empty()) usageError("--score-passphrase needs a pass phrase");
    } else if (a == "--score-now") {
      o.scoreNow = number(a, value(), 0, 253402300799999);
    } else if (a == "--score-dev-awards") {
      o.scoreDevAwards = true;
    } else if (a == "--unchecked-user-nodes") {
      o.uncheckedUserNodes = true;
    } else if (a == "--set-blocked") {
      std::string v = value();
      if (v != "true" && v != "false") usageError("--set-blocked needs true or false");
      o.setBlocked = v;
    } else {
      usageError("unknown argument " + a);
    }
  }
  if (o.migrate || o.migrateFrom) {
    if (!o.migrate || !o.migrateFrom || !o.store)
      usageError("--migrate needs --from DIR and --store URL");
    return o;
  }
  if (!o.data) usageError("--data DIR is required");
  if (!o.threads) o.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  return o;
}

// Thousands of open streams need as many descriptors as the system allows.
void raiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

int run(const Options& o) {
  // Signals are taken by the main thread alone (sigwait below): block them
  // before any thread starts, since threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  std::filesystem::create_directories(*o.data, ec);
  if (ec) {
    std::fprintf(stderr, "dominoes-server: cannot create %s: %s\n", o.data->c_str(),
                 ec.message().c_str());
    return 1;
  }
  ::chmod(o.data->c_str(), 0700);

  server::db::Database::Options dbOptions;
  dbOptions.synchronous = o.sync;
  dbOptions.checkUserNodes = !o.uncheckedUserNodes;
  if (o.uncheckedUserNodes)
    std::fprintf(stderr, "Database: players' nodes are not checked (--unchecked-user-nodes)\n");
  std::unique_ptr<server::db::Database> database;
  if (o.store) {
    std::fprintf(stderr, "Database: on the store %s\n",
                 server::store::redactedUrl(*o.store).c_str());
    database = std::make_unique<server::db::Database>(
        server::store::openPostgresNodeStore(*o.store), dbOptions);
  } else {
    database = std::make_unique<server::db::Database>(*o.data / "database.sqlite", dbOptions);
  }

  if (o.setBlocked) {
    server::db::Write w;
    w.path.keys = {"Blocked"};
    w.value = *o.setBlocked == "true";
    w.caller = server::db::Caller::server();
    auto r = database->writeNow(std::move(w));
    if (r.status != 200) {
      std::fprintf(stderr, "dominoes-server: cannot set Blocked: %s\n", r.body.dump().c_str());
      return 1;
    }
    std::printf("dominoes-server: Blocked is %s\n", o.setBlocked->c_str());
    return 0;
  }

  if (o.import) {
    std::string text;
    if (o.import->second == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(o.import->second, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "dominoes-server: cannot read %s\n", o.import->second.c_str());
        return 1;
      }
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    auto value = server::db::parseBody(text, &error);
    auto path = server::db::parseRelative(o.import->first);
    if (!value || !path) {
      std::fprintf(stderr, "dominoes-server: cannot import: %s\n",
                   value ? "bad database path" : error.c_str());
      return 1;
    }
    server::db::Write w;
    w.path = *path;
    w.value = std::move(*value);
    w.caller = server::db::Caller::server();
    auto r = database->writeNow(std::move(w));
    if (r.status != 200) {
      std::fprintf(stderr, "dominoes-server: cannot import: %s\n", r.body.dump().c_str());
      return 1;
    }
    std::printf("dominoes-server: wrote %s\n", path->display().c_str());
    return 0;
  }

  // On a shared store the signing secret and the accounts live in the store,
  // so that a token one process signed is good at every other.
  server::auth::TokenService tokens(
      o.store ? server::store::loadOrCreateStoreSecret(*o.store)
              : server::auth::TokenService::loadOrCreateSecret(*o.data / "token_secret"),
      o.project, o.tokenLifetime);
  std::unique_ptr<server::auth::Accounts> accountStore =
      o.store ? server::auth::Accounts::onStore(*o.store)
              : std::make_unique<server::auth::Accounts>(*o.data / "accounts.sqlite");
  server::auth::Accounts& accounts = *accountStore;
  server::functions::GeoLocator geo(o.geoip, o.defaultCountry);

  server::http::Router router;
  server::Services services{router, tokens, *database, o.project};
  server::auth::registerRoutes(services, accounts, server::auth::AuthOptions{o.apiKey});
  server::db::registerRoutes(services);
  server::registerHealthRoute(services);
  server::functions::Registry functions;
  server::functions::addBuiltins(functions, geo);
  server::rooms::RoomService rooms(services, functions, o.roomPeriods);
  functions.registerRoutes(services);
  rooms.start();
  server::score::ScoreOptions scoreOptions;
  scoreOptions.file = *o.data / "score.sqlite";
  scoreOptions.passphrase =
      o.scorePassphrase ? *o.scorePassphrase : config::setting("SCORE_PASSPHRASE");
  scoreOptions.startNowMs = o.scoreNow;
  scoreOptions.devAwards = o.scoreDevAwards;
  scoreOptions.synchronous = o.sync;
  server::score::ScoreService score(services, scoreOptions);
  score.start();
  server::storage::StorageService storage(*o.data / "storage",
                                          server::storage::verifierFor(tokens));
  storage.addRoutes(router);

  server::http::ServerOptions httpOptions;
  httpOptions.threads = o.threads;
  httpOptions.streamKeepAlive = std::chrono::seconds(o.keepAlive);
  httpOptions.logRequests = !o.quiet;
  server::http::Server http(router, httpOptions);
  boost::asio::ip::tcp::endpoint bound;
  try {
    bound = http.listen(o.host, o.port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dominoes-server: cannot listen on %s:%u: %s\n", o.host.c_str(), o.port,
                 e.what());
    return 1;
  }

  http.start();

  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                             : bound.address().to_string();
  std::printf("dominoes-server: listening on %s:%u\n", host.c_str(), bound.port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  std::fprintf(stderr, "dominoes-server: %s, finishing requests in flight\n",
               sig == SIGINT ? "SIGINT" : "SIGTERM");
  http.stop();
  http.wait();
  rooms.stop();      // its timer writes to the database
  score.stop();      // it follows the rooms in the database
  database.reset();  // commits what is queued
  if (http.failed()) {
    std::fprintf(stderr, "dominoes-server: stopped after an unexpected error\n");
    return 1;
  }
  std::fprintf(stderr, "dominoes-server: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.migrate) return server::store::migrateFolder(*o.migrateFrom, *o.store);
  raiseDescriptorLimit();
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dominoes-server: %s\n", e.what());
    return 1;
  }
}
