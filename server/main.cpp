// dominoes-server: sign-in, realtime database, picture storage and cloud
// functions for the dominoes game, on one port.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "log/log.h"
#include "server/admin_routes.h"
#include "server/auth/accounts.h"
#include "server/auth/routes.h"
#include "server/auth/tokens.h"
#include "server/backup.h"
#include "server/config_file.h"
#include "server/data_folder.h"
#include "server/db/database.h"
#include "server/db/routes.h"
#include "server/functions/builtin.h"
#include "server/functions/geo.h"
#include "server/functions/registry.h"
#include "server/http/client_address.h"
#include "server/http/metrics.h"
#include "server/http/process_metrics.h"
#include "server/http/rate_limit.h"
#include "server/http/server.h"
#include "server/rooms/room_service.h"
#include "server/score/score_service.h"
#include "server/services.h"
#include "server/storage/routes.h"
#include "server/store/migrate.h"
#include "server/store/node_store.h"
#include "server/store/pg.h"
#include "server/store/pg_accounts.h"
#include "server/store/pg_rate_limit.h"
#include "server/store/pg_score.h"

namespace {

// Written by hand beside kOptions and Options, so a new option or a changed default has to be
// entered here too; the quota 8388608, for one, is the 8L * 1024 * 1024 of Options. It goes to
// stdout for --help and to stderr after an error in the command line.
const char* kUsage =
    "Usage: dominoes-server --listen HOST:PORT --data DIR [options]\n"
    "  or:  dominoes-server --config FILE [options]\n"
    "  or:  dominoes-server --set-blocked true|false --data DIR\n"
    "  or:  dominoes-server --import PATH FILE --data DIR\n"
    "  or:  dominoes-server --backup FOLDER --data DIR\n"
    "  or:  dominoes-server --migrate --from DIR --store URL\n"
    "\n"
    "Serves sign-in, the realtime database, picture storage and cloud functions\n"
    "of the dominoes game on one port.\n"
    "\n"
    "  --config FILE           read settings from FILE first: 'name = value' lines, one per\n"
    "                          option below without its '--' (a switch: 'quiet = true');\n"
    "                          the command line wins over the file\n"
    "  --listen HOST:PORT      address to serve (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --data DIR              data folder, created on first start (required)\n"
    "  --admin-listen HOST:PORT  serve /healthz and /metrics only there (default: on --listen)\n"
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
    "  --signup-rate N         sign-ups a minute per client address (default 20; 0: no limit)\n"
    "  --signup-burst N        sign-ups an address may make at once (default 40)\n"
    "  --write-rate N          writes a second per player (default 20; 0: no limit)\n"
    "  --write-burst N         writes a player may make at once (default 40)\n"
    "  --storage-quota BYTES   picture bytes a player keeps in all (default 8388608; 0: no limit)\n"
    "  --trusted-proxies LIST  reverse proxies (addresses or networks, e.g. 127.0.0.1,10.0.0.0/8)\n"
    "                          whose X-Forwarded-For names the client (default: none, the\n"
    "                          TCP peer is the client)\n"
    "  --quiet                 no per-request log lines\n"
    "  --room-periods LIST     the room service's times in ms, e.g. jumpTurn=1000,tick=100\n"
    "                          (viewerGone confirmations adminConfirmation jumpTurn dropPlayer\n"
    "                          idleTurn followUp finishedRoom abandonedRoom emptyRoom tick)\n"
    "  --score-passphrase P    score request pass phrase (default DOMINOES_SCORE_PASSPHRASE,\n"
    "                          else the game's built-in one)\n"
    "  --score-dev-awards      accept the leaderboard screen's \"Add +1\" (development builds)\n"
    "  --score-now MS          test clocks only: the score service's clock and server_timestamp\n"
    "                          start at MS ms since 1970 UTC and run on from there; never\n"
    "                          in service\n"
    "  --unchecked-user-nodes  accept any data a player writes under Users/<uid> (for test\n"
    "                          suites that use it as scratch space; never in service)\n"
    "  --set-blocked true|false  set the remote block flag and exit\n"
    "  --import PATH FILE      write the JSON of FILE (- for stdin) at database PATH and exit\n"
    "  --backup FOLDER         copy every store of --data into the new FOLDER (a data folder\n"
    "                          of its own) while a server may run on it, and exit\n"
    "                          (SQLite only: a PostgreSQL store is backed up with pg_dump)\n"
    "  --version               the version, and exit\n"
    "  --migrate --from DIR    copy the data folder DIR into the --store and exit\n"
    "  --help                  this text\n";

struct Endpoint {
  std::string host;
  unsigned short port = 0;
};

// What the command line and the file come to once parse() has applied them. An empty optional
// means the option was not given; plain members start with their defaults. threads is 0 until
// parse() fills it in, and since the option itself does not accept 0, that value can only mean
// "not given".
struct Options {
  Endpoint listen{"127.0.0.1", 8787};
  std::optional<Endpoint> adminListen;
  std::optional<std::filesystem::path> data;
  std::optional<std::string> store;  // postgresql://... ; none: SQLite files in `data`
  bool migrate = false;
  std::optional<std::filesystem::path> migrateFrom;
  std::optional<std::string> apiKey, defaultCountry, setBlocked;
  std::optional<std::pair<std::string, std::string>> import;
  std::optional<std::filesystem::path> geoip, backup;
  std::string project = "dominoes-local";
  std::size_t threads = 0;
  long tokenLifetime = 3600;
  long keepAlive = 30;
  std::string sync = "FULL";
  bool quiet = false;
  bool uncheckedUserNodes = false;
  long signUpRate = 20, signUpBurst = 40;  // a minute, per address
  long writeRate = 20, writeBurst = 40;    // a second, per player
  long storageQuota = 8L * 1024 * 1024;
  std::vector<server::http::Network> trustedProxies;
  server::rooms::RoomPeriods roomPeriods;
  std::optional<std::string> scorePassphrase;
  std::optional<std::int64_t> scoreNow;
  bool scoreDevAwards = false;
};

// A value an option cannot take; says why, without the option's name.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Values = std::vector<std::string>;

// The text has to be a number from end to end: from_chars stops at the first foreign character, so
// "20x" leaves p short of the end and is refused. An empty text, a leading space or plus sign and
// a value too large for a long fail as well. min and max themselves are allowed.
long number(const std::string& text, long min, long max) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max)
    throw BadValue("needs a number from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8787" gives the
// host "[::1]", whose brackets are then removed, and the port 8787. The host must be a numeric
// address; a name such as "localhost" is refused, since no lookup is done here.
Endpoint endpoint(const std::string& v) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos) throw BadValue("needs HOST:PORT");
  Endpoint e;
  e.host = v.substr(0, colon);
  if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']')
    e.host = e.host.substr(1, e.host.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(e.host, ec);
  if (ec)
    throw BadValue("needs HOST:PORT with HOST an IPv4 or [IPv6] address, not '" + e.host + "'");
  // Parsed as a long and checked before the cast, so 65536 is refused instead of wrapping to 0,
  // which would ask for any free port.
  long port = 0;
  auto text = v.substr(colon + 1);
  auto [p, pec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (pec != std::errc() || p != text.data() + text.size() || port < 0 || port > 65535)
    throw BadValue("needs a port from 0 to 65535");
  e.port = static_cast<unsigned short>(port);
  return e;
}

// Returns the value so that a table row can check and assign in one expression. `what` completes
// the message, as in "needs a folder".
std::string nonEmpty(const std::string& v, const char* what) {
  if (v.empty()) throw BadValue(std::string("needs ") + what);
  return v;
}

// Only these two spellings count; "yes", "1" and "True" are refused. A switch on the command line
// passes through here too, as commandLine() supplies the text "true" for it.
bool truth(const std::string& v) {
  if (v == "true") return true;
  if (v == "false") return false;
  throw BadValue("needs true or false");
}

// Every option, once: the command line and the configuration file both read
// through this table, so an option added here works in both.
struct OptionRow {
  std::string_view name;  // without "--"
  int values;             // 0: a switch (given: true; in a file: true or false)
  bool setting;           // may stand in a configuration file (not a one-off action)
  // Checks the values and stores them, throwing BadValue when one does not fit; parse() then adds
  // the option's name and place. Null for the options handled elsewhere: help and version in
  // commandLine(), config in parse().
  void (*apply)(Options&, const Values&);
};

// A row that may stand in a file takes at most one value, and configFile() relies on that by
// passing on one value per line. Rows are applied in the order in which the user gave them, not in
// table order, so an apply function must not expect another option to have been read.
const OptionRow kOptions[] = {
    {"help", 0, false, nullptr},
    {"version", 0, false, nullptr},
    {"config", 1, false, nullptr},
    {"listen", 1, true, [](Options& o, const Values& v) { o.listen = endpoint(v[0]); }},
    {"admin-listen", 1, true, [](Options& o, const Values& v) { o.adminListen = endpoint(v[0]); }},
    {"data", 1, true, [](Options& o, const Values& v) { o.data = nonEmpty(v[0], "a folder"); }},
    {"store", 1, true,
     [](Options& o, const Values& v) {
       if (!server::store::isPostgresUrl(v[0])) throw BadValue("needs a postgresql:// address");
       o.store = v[0];
     }},
    {"migrate", 0, false, [](Options& o, const Values& v) { o.migrate = truth(v[0]); }},
    {"from", 1, false,
     [](Options& o, const Values& v) { o.migrateFrom = nonEmpty(v[0], "a data folder"); }},
    {"api-key", 1, true, [](Options& o, const Values& v) { o.apiKey = nonEmpty(v[0], "a key"); }},
    {"project", 1, true, [](Options& o, const Values& v) { o.project = nonEmpty(v[0], "a name"); }},
    {"default-country", 1, true,
     [](Options& o, const Values& v) {
       auto code = server::functions::countryCode(v[0]);
       if (!code) throw BadValue("needs a two-letter country code");
       o.defaultCountry = code;
     }},
    {"geoip", 1, true,
     [](Options& o, const Values& v) {
       // Checked during parsing, so that a wrong path is reported with the option's name and, for
       // a file, its line. The error_code form turns a missing file into false instead of an
       // exception.
       std::error_code ec;
       if (!std::filesystem::is_regular_file(v[0], ec) || ::access(v[0].c_str(), R_OK) != 0)
         throw BadValue("needs a readable file, not '" + v[0] + "'");
       o.geoip = v[0];
     }},
    {"threads", 1, true,
     [](Options& o, const Values& v) {
       o.threads = static_cast<std::size_t>(number(v[0], 1, 256));
     }},
    {"token-lifetime", 1, true,
     [](Options& o, const Values& v) { o.tokenLifetime = number(v[0], 1, 86400 * 30); }},
    {"keepalive", 1, true,
     [](Options& o, const Values& v) { o.keepAlive = number(v[0], 1, 3600); }},
    {"sync", 1, true,
     [](Options& o, const Values& v) {
       // Given in lower case, stored as the upper-case word that run() hands to both the database
       // and the score service.
       if (v[0] == "full")
         o.sync = "FULL";
       else if (v[0] == "normal")
         o.sync = "NORMAL";
       else
         throw BadValue("needs full or normal");
     }},
    {"signup-rate", 1, true,
     [](Options& o, const Values& v) { o.signUpRate = number(v[0], 0, 1'000'000); }},
    {"signup-burst", 1, true,
     [](Options& o, const Values& v) { o.signUpBurst = number(v[0], 1, 1'000'000); }},
    {"write-rate", 1, true,
     [](Options& o, const Values& v) { o.writeRate = number(v[0], 0, 1'000'000); }},
    {"write-burst", 1, true,
     [](Options& o, const Values& v) { o.writeBurst = number(v[0], 1, 1'000'000); }},
    {"storage-quota", 1, true,
     [](Options& o, const Values& v) { o.storageQuota = number(v[0], 0, 1L << 40); }},
    {"trusted-proxies", 1, true,
     [](Options& o, const Values& v) {
       auto list = server::http::parseNetworks(v[0]);
       if (!list)
         throw BadValue(
             "needs addresses or networks such as 10.0.0.1 or 10.0.0.0/8, separated by "
             "commas");
       o.trustedProxies = std::move(*list);
     }},
    {"quiet", 0, true, [](Options& o, const Values& v) { o.quiet = truth(v[0]); }},
    {"room-periods", 1, true,
     [](Options& o, const Values& v) {
       std::string problem;
       auto p = server::rooms::parseRoomPeriods(v[0], &problem);
       if (!p) throw BadValue(problem);
       o.roomPeriods = *p;
     }},
    {"score-passphrase", 1, true,
     [](Options& o, const Values& v) { o.scorePassphrase = nonEmpty(v[0], "a pass phrase"); }},
    {"score-now", 1, true,
     [](Options& o, const Values& v) { o.scoreNow = number(v[0], 0, 253402300799999); }},
    {"score-dev-awards", 0, true,
     [](Options& o, const Values& v) { o.scoreDevAwards = truth(v[0]); }},
    {"unchecked-user-nodes", 0, true,
     [](Options& o, const Values& v) { o.uncheckedUserNodes = truth(v[0]); }},
    {"set-blocked", 1, false,
     [](Options& o, const Values& v) { o.setBlocked = truth(v[0]) ? "true" : "false"; }},
    {"import", 2, false,
     [](Options& o, const Values& v) { o.import = std::make_pair(v[0], v[1]); }},
    {"backup", 1, false,
     [](Options& o, const Values& v) { o.backup = nonEmpty(v[0], "a folder"); }},
};

// Null when no option has that name. The pointer leads into the static table, so a Given may keep
// it for as long as it lives.
const OptionRow* findOption(std::string_view name) {
  for (const auto& row : kOptions)
    if (row.name == name) return &row;
  return nullptr;
}

// One option as given, with where it came from for the error message.
struct Given {
  const OptionRow* row;
  Values values;
  std::string where;  // "" on the command line, "FILE:LINE" in a file
};

// A command line or configuration the server cannot run with: at start it
// exits 2 (which its unit does not restart on), on a reload the running
// configuration stays.
struct ConfigError {
  // The type does not derive from std::exception, so a catch for that class does not stop it;
  // main() and reload() catch it by its own name.
  std::string message;
  bool usage;  // the usage text helps
};

[[noreturn]] void usageError(const std::string& message) {
  throw ConfigError{"dominoes-server: " + message, true};
}

// A bad configuration file is one line, as compilers say it.
[[noreturn]] void fileError(const std::string& where, const std::string& message) {
  throw ConfigError{where + ": " + message, false};
}

// Collects the options without judging their values; parse() does that later. Values are the next
// arguments as they stand, even if they begin with dashes: "--import Users data.json" takes both
// words, and with only one word left it is an error.
std::vector<Given> commandLine(const std::vector<std::string>& args) {
  std::vector<Given> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionRow* row = a == "-h" ? findOption("help")
                           : a.size() > 2 && a.compare(0, 2, "--") == 0
                               ? findOption(std::string_view(a).substr(2))
                               : nullptr;
    if (!row) usageError("unknown argument " + a);
    // Answered as soon as it is met, in argument order: "--help --bogus" prints the text and ends
    // the process before the unknown option is seen.
    if (row->name == "help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (row->name == "version") {
      std::printf("dominoes-server %s\n", DOMINOES_VERSION);
      std::exit(0);
    }
    Given g{row, {}, ""};
    // A switch takes no word after it, so "--quiet false" fails on the argument "false". Only a
    // file can spell a switch out, and one that a file sets to true cannot be turned off from the
    // command line.
    if (row->values == 0) g.values.push_back("true");
    for (int k = 0; k < row->values; ++k) {
      if (i + 1 >= args.size()) usageError(a + " needs a value");
      g.values.push_back(args[++i]);
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Gives the lines of the file the same form as command-line options. Each keeps its FILE:LINE,
// because its value is checked only later, in parse(), and an error has to point back to the line.
std::vector<Given> configFile(const std::string& file) {
  std::optional<server::ConfigProblem> problem;
  auto entries = server::readConfigFile(file, &problem);
  if (problem) {
    if (problem->line == 0) fileError(file, problem->reason);
    fileError(file + ":" + std::to_string(problem->line), problem->reason);
  }
  std::vector<Given> out;
  for (auto& e : entries) {
    std::string where = file + ":" + std::to_string(e.line);
    const OptionRow* row = findOption(e.name);
    if (!row) fileError(where, "unknown setting '" + e.name + "'");
    if (!row->setting)
      fileError(where, "'" + e.name + "' is given on the command line, not in a file");
    if (e.value.empty()) fileError(where, e.name + " needs a value");
    out.push_back(Given{row, {e.value}, where});
  }
  return out;
}

// The options, and the settings they came from.
struct Parsed {
  Options options;
  std::vector<Given> given;         // the file's, then the command line's
  std::optional<std::string> file;  // --config
};

// Builds one list and applies it from front to back, where a later value overwrites an earlier
// one: "threads = 2" in the file and then "--threads 4" leave 4. Each entry is checked on the way,
// so a bad value in the file is an error even when the command line overrides it.
Parsed parse(const std::vector<std::string>& args) {
  Parsed parsed;
  std::vector<Given> given = commandLine(args);
  std::vector<Given> all;
  for (const auto& g : given)
    if (g.row->name == "config") {
      // Assigning drops the entries of an earlier --config, but that earlier file was still read
      // and an error in it still counts.
      all = configFile(g.values[0]);  // the last one counts
      parsed.file = g.values[0];
    }
  // The file first, so that the command line overrides it.
  all.insert(all.end(), given.begin(), given.end());
  Options& o = parsed.options;
  for (const auto& g : all) {
    if (!g.row->apply) continue;
    try {
      g.row->apply(o, g.values);
    } catch (const BadValue& e) {
      if (!g.where.empty()) fileError(g.where, std::string(g.row->name) + " " + e.what());
      usageError("--" + std::string(g.row->name) + " " + e.what());
    }
  }
  parsed.given = std::move(all);
  // A migration needs no --data and starts no server, so it returns before the checks below. Once
  // past the test, migrateFrom and store are both set, and main() dereferences them on that
  // ground.
  if (o.migrate || o.migrateFrom) {
    if (!o.migrate || !o.migrateFrom || !o.store)
      usageError("--migrate needs --from DIR and --store URL");
    return parsed;
  }
  if (!o.data) usageError("--data DIR is required");
  // hardware_concurrency() may return 0 when the number is not known, and the clamp turns that
  // into 1 thread. 2 cores give 2 threads, 16 cores give 4.
  if (!o.threads) o.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  return parsed;
}

// The value a setting was last given ("" when it was not), as written.
std::string givenValue(const std::vector<Given>& given, std::string_view name) {
  // The result is the text, not its meaning, so "30" rewritten as "030" looks like a change to
  // reload(). The last entry wins, as it does in parse(); with the command line at the end of the
  // list, a file value it overrides does not show.
  std::string value;
  for (const auto& g : given)
    if (g.row->name == name) {
      value.clear();
      for (const auto& v : g.values) value += v + "\n";
    }
  return value;
}

// What a running server changes on SIGHUP: the limits, the picture quota and
// the per-request log. Everything else is read at start only.
struct Reloadable {
  // run() fills these with functions that reach the live limiters, the picture storage and the
  // HTTP servers, so reload() needs to know none of them. Both rates are per second here, although
  // the sign-up option counts per minute.
  std::function<void(double perSecond, double burst)> signUpRate, writeRate;
  std::function<void(std::uint64_t)> quota;
  std::function<void(bool)> logRequests;
};

// Reads the configuration again (the command line still wins over the
// file), applies what can change while running to `running` and says in one
// line what it applied and what waits for a restart. A configuration that
// does not read leaves everything as it was.
void reload(const std::vector<std::string>& args, const std::vector<Given>& started,
            Options& running, const Reloadable& apply) {
  Parsed next;
  try {
    // The whole configuration is parsed into `next` before the first change is made, so one bad
    // line cannot leave half of the new settings in force.
    next = parse(args);
  } catch (const ConfigError& e) {
    logging::error("dominoes-server", "SIGHUP: " + e.message + "; the running configuration stays");
    return;
  }
  if (!next.file) {
    logging::warning("dominoes-server",
                     "SIGHUP: started without --config, so there is nothing to read again");
    return;
  }
  const Options& o = next.options;
  std::vector<std::string> applied, restart;
  try {
    // Rate and burst go to the limiter in one call but are reported separately. `running` is
    // updated only after the call has returned: if it throws, the old values stay there and the
    // next SIGHUP tries again. A signup-rate of 30 a minute is passed on as 0.5 a second.
    if (o.signUpRate != running.signUpRate || o.signUpBurst != running.signUpBurst) {
      apply.signUpRate(static_cast<double>(o.signUpRate) / 60.0,
                       static_cast<double>(o.signUpBurst));
      if (o.signUpRate != running.signUpRate)
        applied.push_back("signup-rate = " + std::to_string(o.signUpRate));
      if (o.signUpBurst != running.signUpBurst)
        applied.push_back("signup-burst = " + std::to_string(o.signUpBurst));
      running.signUpRate = o.signUpRate;
      running.signUpBurst = o.signUpBurst;
    }
    // Skipped when the sign-up change above has thrown, since both share one try block. The quota
    // and the log setting further down are still applied.
    if (o.writeRate != running.writeRate || o.writeBurst != running.writeBurst) {
      apply.writeRate(static_cast<double>(o.writeRate), static_cast<double>(o.writeBurst));
      if (o.writeRate != running.writeRate)
        applied.push_back("write-rate = " + std::to_string(o.writeRate));
      if (o.writeBurst != running.writeBurst)
        applied.push_back("write-burst = " + std::to_string(o.writeBurst));
      running.writeRate = o.writeRate;
      running.writeBurst = o.writeBurst;
    }
  } catch (const std::exception& e) {
    // A limit kept in a store that cannot be reached now.
    logging::error("dominoes-server", std::string("SIGHUP: cannot change a limit: ") + e.what());
  }
  if (o.storageQuota != running.storageQuota) {
    apply.quota(static_cast<std::uint64_t>(o.storageQuota));
    applied.push_back("storage-quota = " + std::to_string(o.storageQuota));
    running.storageQuota = o.storageQuota;
  }
  if (o.quiet != running.quiet) {
    // The option says quiet while the server's switch says log, so the value is inverted on the
    // way.
    apply.logRequests(!o.quiet);
    applied.push_back(std::string("quiet = ") + (o.quiet ? "true" : "false"));
    running.quiet = o.quiet;
  }
  // The settings applied above, which the loop below must not list as waiting for a restart. A
  // setting that becomes changeable while running has to be added in both places, or the report no
  // longer matches what was done.
  static constexpr std::string_view kLive[] = {"signup-rate", "signup-burst",  "write-rate",
                                               "write-burst", "storage-quota", "quiet"};
  for (const auto& row : kOptions) {
    if (!row.setting || std::find(std::begin(kLive), std::end(kLive), row.name) != std::end(kLive))
      continue;
    // Compared with what was given at the start, not at the last reload, because these settings
    // still have their start values. Changing threads from 2 to 4 is reported at each SIGHUP until
    // the restart, and no longer once the file says 2 again.
    if (givenValue(started, row.name) != givenValue(next.given, row.name))
      restart.emplace_back(row.name);
  }
  auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  // Gives, for example, "SIGHUP: read a.conf; applied: write-rate = 10; needs a restart: threads".
  std::string line = "SIGHUP: read " + *next.file +
                     "; applied: " + (applied.empty() ? "nothing changed" : joined(applied));
  if (!restart.empty()) line += "; needs a restart: " + joined(restart);
  logging::notice("dominoes-server", line);
}

// HOST:PORT as the start-up lines show it, an IPv6 host in brackets.
std::string shown(const boost::asio::ip::tcp::endpoint& e) {
  // Without brackets, port 80 on ::1 would read as "::1:80", which is itself a valid IPv6 address.
  std::string host =
      e.address().is_v6() ? "[" + e.address().to_string() + "]" : e.address().to_string();
  return host + ":" + std::to_string(e.port());
}

// The bytes each store takes on disk (its file and write-ahead log; the
// pictures' files too), read when the metrics are scraped.
// The shared store's size as PostgreSQL counts it, asked at most every 10 s on
// a connection of its own (0 while the store cannot be reached).
void addPostgresSize(server::http::Metrics& metrics, const std::string& url) {
  // Held through a shared_ptr, because the gauge's function outlives this call and a mutex cannot
  // be copied. The default time_point means that the store has not been asked yet.
  struct Asked {
    std::mutex mutex;
    std::unique_ptr<server::store::PgConnection> connection;
    std::chrono::steady_clock::time_point at{};
    double bytes = 0;
  };
  auto asked = std::make_shared<Asked>();
  metrics.addGauge("dominoes_store_size_bytes", "Bytes a store takes on disk, by store.",
                   {{"store", "postgresql"}}, [asked, url] {
                     std::lock_guard lock(asked->mutex);
                     const auto now = std::chrono::steady_clock::now();
                     if (asked->at != std::chrono::steady_clock::time_point{} &&
                         now - asked->at < std::chrono::seconds(10))
                       return asked->bytes;
                     // Noted before asking, so a store that fails is also left alone for 10 s, and
                     // scrapes in that time get the 0 of the failure. The lock is held during the
                     // query, so scrapes that arrive together wait for one answer and share it.
                     asked->at = now;
                     try {
                       if (!asked->connection)
                         asked->connection = std::make_unique<server::store::PgConnection>(url);
                       if (!asked->connection->ensure()) return asked->bytes = 0;
                       auto r =
                           asked->connection->query("SELECT pg_database_size(current_database())");
                       asked->bytes = static_cast<double>(r.integer(0, 0));
                     } catch (const std::exception& e) {
                       logging::error("metrics", std::string("the store's size: ") + e.what());
                       asked->bytes = 0;
                     }
                     return asked->bytes;
                   });
}

void addStoreSizes(server::http::Metrics& metrics, const std::filesystem::path& data) {
  // Adds up the file and its "-wal" companion. A file that does not exist adds 0 and is no error.
  auto fileBytes = [](const std::filesystem::path& f) {
    double total = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      auto n = std::filesystem::file_size(f.string() + suffix, ec);
      if (!ec) total += static_cast<double>(n);
    }
    return total;
  };
  for (const char* file : server::kStoreFiles) {
    // The label is the folder's name for a store in a subfolder, and otherwise the file's name
    // without its ending: "database.sqlite" becomes "database".
    std::string name = std::string_view(file).find('/') != std::string_view::npos
                           ? std::filesystem::path(file).parent_path().string()
                           : std::filesystem::path(file).stem().string();
    metrics.addGauge("dominoes_store_size_bytes", "Bytes a store takes on disk, by store.",
                     {{"store", name}}, [f = data / file, fileBytes] { return fileBytes(f); });
  }
  // The pictures are one file each: counted at most once a minute, so that
  // frequent scrapes of a large folder do not walk it every time.
  struct Cached {
    std::mutex mutex;
    std::chrono::steady_clock::time_point at{};
    double bytes = 0;
  };
  metrics.addGauge("dominoes_store_size_bytes", "Bytes a store takes on disk, by store.",
                   {{"store", "pictures"}},
                   [dir = data / "storage" / "objects", cached = std::make_shared<Cached>()] {
                     std::lock_guard lock(cached->mutex);
                     auto now = std::chrono::steady_clock::now();
                     if (cached->at != std::chrono::steady_clock::time_point{} &&
                         now - cached->at < std::chrono::minutes(1))
                       return cached->bytes;
                     double total = 0;
                     std::error_code ec;
                     // A folder that cannot be opened, such as one not created yet, yields no
                     // entries and so 0. A picture deleted during the walk fails in file_size()
                     // and is left out. Subfolders are not entered.
                     for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
                       std::error_code fec;
                       auto n = e.file_size(fec);
                       if (!fec) total += static_cast<double>(n);
                     }
                     cached->at = now;
                     cached->bytes = total;
                     return total;
                   });
}

// Thousands of open streams need as many descriptors as the system allows.
void raiseDescriptorLimit() {
  // Raises the soft limit to the hard one, which a process may do without special rights. A
  // failure is ignored, and the server then runs with the limit it has.
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// On a non-loopback address, a built-in secret is one anybody may know.
void warnOfOpenDefaults(const Options& o) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(o.listen.host, ec);
  if (ec || address.is_loopback()) return;
  if (!o.scorePassphrase && !std::getenv("DOMINOES_SCORE_PASSPHRASE"))
    logging::warning("dominoes-server",
                     "serving " + o.listen.host +
                         " with the built-in score pass phrase: anybody may award points; set "
                         "score-passphrase");
  if (!o.apiKey)
    logging::warning("dominoes-server", "serving " + o.listen.host +
                                            " with any API key accepted on sign-in; set api-key");
}

// Carries out a one-off command or serves until a signal, and returns the exit status. The order
// of the locals matters, as they are destroyed in reverse: the metrics, the database, the tokens
// and the limiters come before the services and servers that refer to them.
int run(const std::vector<std::string>& args, const Parsed& parsed) {
  const Options& o = parsed.options;
  // Signals are taken by the main thread alone (sigwait below): block them
  // before any thread starts, since threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Handled before the folder is created, locked or checked, because a server that runs on it may
  // be holding the lock. Status 2 stands for options that do not go together, 1 for a copy that
  // failed.
  if (o.backup) {
    if (o.store) {
      logging::error("dominoes-server",
                     "--backup copies an SQLite data folder; what a PostgreSQL store keeps is "
                     "backed up with pg_dump");
      return 2;
    }
    std::string error;
    if (!server::backupDataFolder(*o.data, *o.backup, stdout, &error)) {
      logging::error("dominoes-server", "backup failed: " + error);
      return 1;
    }
    std::printf("dominoes-server: backed up %s to %s\n", o.data->c_str(), o.backup->c_str());
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(*o.data, ec);
  if (ec) {
    logging::error("dominoes-server", "cannot create " + o.data->string() + ": " + ec.message());
    return 1;
  }
  ::chmod(o.data->c_str(), 0700);

  // One server per folder; the one-off commands may run beside it.
  server::DataFolderLock folderLock;
  // The lock object is declared ahead of the stores, so it is destroyed after them and the folder
  // stays taken while they close. With a PostgreSQL store no lock is taken, as several processes
  // may share it.
  const bool serving = !o.setBlocked && !o.import;
  if (!o.store) {
    std::string problem;
    if (serving && !folderLock.take(*o.data, &problem)) {
      logging::error("dominoes-server", problem);
      return 1;
    }
    // Asked before a store is opened, and for the one-off commands as well, so the stores of a
    // folder refused here are not opened at all.
    if (problem = server::schemaVersionProblem(*o.data); !problem.empty()) {
      logging::error("dominoes-server", problem);
      return 1;
    }
  }

  // Declared before the database and the accounts, because their callbacks hold a reference to it
  // and it has to outlive them.
  server::http::Metrics metrics;
  server::db::Database::Options dbOptions;
  dbOptions.onCommit = [&metrics](std::chrono::nanoseconds took, std::size_t writes) {
    metrics.commit(took, writes);
  };
  dbOptions.onCommitFailed = [&metrics](const std::string&) { metrics.commitFailed("database"); };
  dbOptions.synchronous = o.sync;
  dbOptions.checkUserNodes = !o.uncheckedUserNodes;
  if (o.uncheckedUserNodes)
    logging::warning("Database", "players' nodes are not checked (--unchecked-user-nodes)");
  std::unique_ptr<server::db::Database> database;
  if (o.store) {
    logging::info("Database", "on the store " + server::store::redactedUrl(*o.store));
    database = std::make_unique<server::db::Database>(
        server::store::openPostgresNodeStore(*o.store), dbOptions);
  } else {
    database = std::make_unique<server::db::Database>(*o.data / "database.sqlite", dbOptions);
  }

  if (o.setBlocked) {
    // Written in the server's name, not a player's. The result is at hand when writeNow() returns,
    // so the exit status tells a script whether the flag was set.
    server::db::Write w;
    w.path.keys = {"Blocked"};
    w.value = *o.setBlocked == "true";
    w.caller = server::db::Caller::server();
    auto r = database->writeNow(std::move(w));
    if (r.status != 200) {
      logging::error("dominoes-server", "cannot set Blocked: " + r.body.dump());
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
        logging::error("dominoes-server", "cannot read " + o.import->second);
        return 1;
      }
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    auto value = server::db::parseBody(text, &error);
    auto path = server::db::parseRelative(o.import->first);
    // Value and path are both parsed before anything is written. With bad JSON the message is the
    // parser's; the path is blamed only when the JSON was good.
    if (!value || !path) {
      logging::error("dominoes-server",
                     std::string("cannot import: ") + (value ? "bad database path" : error));
      return 1;
    }
    server::db::Write w;
    w.path = *path;
    w.value = std::move(*value);
    w.caller = server::db::Caller::server();
    auto r = database->writeNow(std::move(w));
    if (r.status != 200) {
      logging::error("dominoes-server", "cannot import: " + r.body.dump());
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
  accounts.onCommitFailed([&metrics] { metrics.commitFailed("accounts"); });
  server::functions::GeoLocator geo(o.geoip, o.defaultCountry);

  // Sign-ups by client address (a minute's rate), writes by player (a
  // second's). On a shared store the buckets are in the store, so that a
  // client spreading its requests over the processes has the one limit.
  const double signUpRate = static_cast<double>(o.signUpRate) / 60.0,
               writeRate = static_cast<double>(o.writeRate);
  // A reload changes the rates in place.
  std::unique_ptr<server::http::Limiter> signUpLimit, writeLimit;
  // Each branch below knows its limiter's concrete type and leaves a function here that changes
  // the rate. That function holds a plain pointer taken before the unique_ptr is moved; the move
  // hands over ownership but leaves the object where it is, so the pointer stays valid.
  std::function<void(double, double)> setSignUpRate, setWriteRate;
  if (o.store) {
    auto pool = std::make_shared<server::store::PgPool>(*o.store);
    server::store::PgRateLimiter::Options limitOptions;
    limitOptions.leadsTimedWork = [&database] { return database->leadsTimedWork(); };
    // Makes a factory in two steps: the outer call fixes the name, the inner one takes a rate and
    // a burst. Both limiters share one pool, which lives for as long as a factory or limiter holds
    // it.
    auto onStore = [pool, limitOptions](std::string name) {
      return [pool, limitOptions, name](double perSecond, double burst) {
        return std::make_unique<server::store::PgRateLimiter>(pool, name, perSecond, burst,
                                                              limitOptions);
      };
    };
    auto signUps = std::make_unique<server::http::RenewableLimiter>(
        onStore("signup"), signUpRate, static_cast<double>(o.signUpBurst));
    auto writes = std::make_unique<server::http::RenewableLimiter>(
        onStore("write"), writeRate, static_cast<double>(o.writeBurst));
    setSignUpRate = [l = signUps.get()](double r, double b) { l->setRate(r, b); };
    setWriteRate = [l = writes.get()](double r, double b) { l->setRate(r, b); };
    signUpLimit = std::move(signUps);
    writeLimit = std::move(writes);
  } else {
    auto signUps =
        std::make_unique<server::http::RateLimiter>(signUpRate, static_cast<double>(o.signUpBurst));
    auto writes =
        std::make_unique<server::http::RateLimiter>(writeRate, static_cast<double>(o.writeBurst));
    setSignUpRate = [l = signUps.get()](double r, double b) { l->setRate(r, b); };
    setWriteRate = [l = writes.get()](double r, double b) { l->setRate(r, b); };
    signUpLimit = std::move(signUps);
    writeLimit = std::move(writes);
  }

  // All routes must be added before http.start(). The server keeps a reference to this router and
  // its threads search the routes without a lock, while add() changes the vector they are in.
  server::http::Router router;
  // The write limiter and the metrics go in as plain pointers: run() goes on owning them, and they
  // have to outlive the services.
  server::Services services{router, tokens, *database, o.project, writeLimit.get(), &metrics};
  server::auth::AuthOptions authOptions;
  authOptions.apiKey = o.apiKey;
  authOptions.signUps = signUpLimit.get();
  server::auth::registerRoutes(services, accounts, authOptions);
  server::db::registerRoutes(services);
  server::functions::Registry functions;
  // A test clock is the server's time too: the client's daily check and the
  // times in its signed requests then agree with the score service's clock.
  std::function<std::int64_t()> serverTime;
  if (o.scoreNow)
    serverTime = [at = *o.scoreNow, from = std::chrono::steady_clock::now()] {
      // Runs on steady_clock, so setting the system's clock does not move it: started at 1000000,
      // it gives 1002500 after 2.5 s. Without --score-now, serverTime stays an empty function.
      return at + std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - from)
                      .count();
    };
  server::functions::addBuiltins(functions, geo, serverTime);
  server::rooms::RoomService rooms(services, functions, o.roomPeriods);
  functions.registerRoutes(services);
  rooms.start();
  server::score::ScoreOptions scoreOptions;
  scoreOptions.file = *o.data / "score.sqlite";
  // The command line or the file wins; config::setting() is asked only when neither gave a pass
  // phrase.
  scoreOptions.passphrase =
      o.scorePassphrase ? *o.scorePassphrase : config::setting("SCORE_PASSPHRASE");
  scoreOptions.startNowMs = o.scoreNow;
  scoreOptions.devAwards = o.scoreDevAwards;
  scoreOptions.synchronous = o.sync;
  if (o.store) scoreOptions.storeUrl = *o.store;
  scoreOptions.geo = &geo;
  server::score::ScoreService score(services, scoreOptions);
  score.start();
  // On a shared store the pictures and the uploads in progress are in the
  // store too, so that any process answers any storage request.
  auto storageService = o.store
                            ? std::make_unique<server::storage::StorageService>(
                                  server::storage::PictureStore::OnStore{
                                      *o.store, [&database] { return database->leadsTimedWork(); }},
                                  server::storage::verifierFor(tokens))
                            : std::make_unique<server::storage::StorageService>(
                                  *o.data / "storage", server::storage::verifierFor(tokens));
  // This reference dangles once storageService is reset at shutdown. That comes after the HTTP
  // threads have been joined and the signal loop has ended, so neither a route nor a reload can
  // use it by then.
  server::storage::StorageService& storage = *storageService;
  storage.setQuota(static_cast<std::uint64_t>(o.storageQuota));
  storage.limitWrites([&services](const std::string& uid) {
    return server::writeAllowed(services, uid, server::http::Service::storage);
  });
  storage.addRoutes(router);

  // Healthy while the store commits: a real write through the database's
  // committing thread, then the accounts (a real write too once one of
  // theirs has failed).
  auto probe = [&database, &accounts](std::function<void(std::string)> done) {
    // The answer comes through a callback, so `done` is moved into the inner function to live
    // until then. An empty text means healthy. The accounts are asked only when the database has
    // committed, so a problem of the database is the one reported.
    database->probeCommit([&accounts, done = std::move(done)](std::string problem) {
      if (problem.empty()) problem = accounts.healthProblem();
      done(problem);
    });
  };
  // A PostgreSQL store keeps nothing in the data folder's SQLite files.
  if (o.store)
    addPostgresSize(metrics, *o.store);
  else
    addStoreSizes(metrics, *o.data);
  server::http::addProcessSeries(metrics, DOMINOES_VERSION);
  server::http::Router adminRouter;
  // With an admin address these routes go to adminRouter alone, and the public router does not
  // know their paths. Without one, adminRouter stays empty and no server uses it.
  server::addAdminRoutes(o.adminListen ? adminRouter : router, metrics, probe);

  server::http::ServerOptions httpOptions;
  httpOptions.threads = o.threads;
  httpOptions.streamKeepAlive = std::chrono::seconds(o.keepAlive);
  httpOptions.logRequests = !o.quiet;
  httpOptions.metrics = &metrics;
  httpOptions.trustedProxies = o.trustedProxies;
  server::http::Server http(router, httpOptions);
  // The admin address: one thread, the same counters.
  std::unique_ptr<server::http::Server> admin;
  if (o.adminListen) {
    server::http::ServerOptions adminOptions = httpOptions;
    adminOptions.threads = 1;
    admin = std::make_unique<server::http::Server>(adminRouter, adminOptions);
  }
  boost::asio::ip::tcp::endpoint bound, adminBound;
  // Points to the address being tried, so that the error names the one that failed. Both addresses
  // are bound before either server starts, so a port already in use ends the process before the
  // other address has served a request.
  const Endpoint* at = &o.listen;
  try {
    if (admin) {
      at = &*o.adminListen;
      adminBound = admin->listen(at->host, at->port);
    }
    at = &o.listen;
    bound = http.listen(at->host, at->port);
  } catch (const std::exception& e) {
    logging::error("dominoes-server", "cannot listen on " + at->host + ":" +
                                          std::to_string(at->port) + ": " + e.what());
    return 1;
  }

  if (admin) admin->start();
  http.start();
  // Done only now that the stores are open and the addresses bound, so a start that failed earlier
  // has not stamped the folder.
  if (!o.store) server::stampSchemaVersions(*o.data);

  logging::info("dominoes-server", std::string("version ") + DOMINOES_VERSION + ", data in " +
                                       o.data->string() +
                                       (o.store ? ", on a PostgreSQL store" : ", on SQLite"));

  // The admin line comes first: whoever waits for "listening on" has both.
  warnOfOpenDefaults(o);
  if (admin) logging::announce("dominoes-server", "admin on " + shown(adminBound));
  logging::announce("dominoes-server", "listening on " + shown(bound));

  // SIGHUP reads the configuration again; SIGINT and SIGTERM stop.
  Options running = o;
  // These functions refer to locals of run(). They are called only from the signal loop below,
  // while all of those still exist.
  Reloadable reloadable;
  reloadable.signUpRate = [&](double perSecond, double burst) { setSignUpRate(perSecond, burst); };
  reloadable.writeRate = [&](double perSecond, double burst) { setWriteRate(perSecond, burst); };
  reloadable.quota = [&storage](std::uint64_t bytes) { storage.setQuota(bytes); };
  reloadable.logRequests = [&http, &admin](bool on) {
    http.setLogRequests(on);
    if (admin) admin->setLogRequests(on);
  };
  // Reloads run on this thread, one after the other, while the I/O threads go on serving. SIGHUPs
  // that arrive during a reload merge into one, since ordinary signals do not queue. The SIGTERM
  // that a server sends after an exception escaped from its loop also arrives here and ends the
  // wait.
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGHUP) reload(args, parsed.given, running, reloadable);
  logging::notice("dominoes-server", std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                         ", finishing requests in flight");
  // The public server stops first, so the admin address can still answer health checks and scrapes
  // while requests finish. wait() joins the threads; after both servers are through it, no handler
  // is running that could use the services stopped below.
  http.stop();
  http.wait();
  if (admin) {
    admin->stop();
    admin->wait();
  }
  rooms.stop();            // its timer writes to the database
  score.stop();            // it follows the rooms in the database
  storageService.reset();  // its sweeper asks the database who leads
  database.reset();        // commits what is queued
  // An operator's SIGTERM and the one a failing server sends look the same to sigwait, so failed()
  // tells them apart: status 0 for a stop that was asked for, 1 for the supervisor to act on.
  if (http.failed() || (admin && admin->failed())) {
    logging::error("dominoes-server", "stopped after an unexpected error");
    return 1;
  }
  logging::notice("dominoes-server", "stopped");
  return 0;
}

}  // namespace

// Status 2 means a command line or file that cannot be used, 1 a failure later on. args is kept
// whole, because reload() parses the same arguments again at each SIGHUP.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Parsed parsed;
  try {
    parsed = parse(args);
  } catch (const ConfigError& e) {
    logging::error("", e.message);
    if (e.usage) std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = parsed.options;
  // Ends the process with the status migrateFolder() returns. run() is not reached, so no folder
  // is locked and no server is started.
  if (o.migrate) return server::store::migrateFolder(*o.migrateFrom, *o.store);
  raiseDescriptorLimit();
  // Opening a store, reading the secret or binding may throw. Caught here, such a failure ends in
  // one log line and status 1 instead of std::terminate, and the locals of run() have been
  // destroyed in order.
  try {
    return run(args, parsed);
  } catch (const std::exception& e) {
    logging::error("dominoes-server", e.what());
    return 1;
  }
}
