// The server's command line and configuration file: every option takes the
// same values in both, the command line wins, and anything bad stops the
// server at once with exit code 2 and a line that says what and where.
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace servertest {
namespace {

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  auto path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// What an error line says after its time and level ("" when `output` does
// not start with one): "2027-01-04T19:45:19.123Z error MESSAGE\n".
std::string errorMessage(const std::string& output) {
  static const std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z error ([^\n]*\n[\s\S]*)$)");
  std::smatch m;
  return std::regex_match(output, m, line) ? std::string(m[1]) : std::string();
}

// The lines of `output` up to the usage text.
std::string firstLine(const std::string& output) {
  return output.substr(0, output.find('\n'));
}

TEST(ServerOptions, VersionAndHelpExitZero) {
  auto version = runServerCommand({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(version.output, std::regex(R"(dominoes-server \d+\.\d+(\.\d+)*\n)")))
      << version.output;
  auto help = runServerCommand({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--config", "--version", "--signup-rate", "--write-rate",
                             "--storage-quota", "--admin-listen", "--backup"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

// Each option with a value it cannot take: one line naming the option, then
// the usage, exit 2, before anything is opened.
TEST(ServerOptions, EveryBadValueIsExitTwoWithUsage) {
  TempDir dir;
  const std::string data = dir.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the first line must name
  } cases[] = {
      {{"--no-such-flag"}, "--no-such-flag"},
      {{"-x"}, "-x"},
      {{"stray"}, "stray"},
      {{"--listen", "not-an-address"}, "--listen"},
      {{"--listen", "localhost:80"}, "--listen"},
      {{"--listen", "127.0.0.1:99999"}, "--listen"},
      {{"--listen", "127.0.0.1:"}, "--listen"},
      {{"--admin-listen", "127.0.0.1"}, "--admin-listen"},
      {{"--data", ""}, "--data"},
      {{"--api-key", ""}, "--api-key"},
      {{"--project", ""}, "--project"},
      {{"--default-country", "RUS"}, "--default-country"},
      {{"--geoip", "/no/such/file.mmdb"}, "--geoip"},
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "4x"}, "--threads"},
      {{"--token-lifetime", "-1"}, "--token-lifetime"},
      {{"--keepalive", "0"}, "--keepalive"},
      {{"--sync", "off"}, "--sync"},
      {{"--signup-rate", "-1"}, "--signup-rate"},
      {{"--signup-burst", "0"}, "--signup-burst"},
      {{"--write-rate", "fast"}, "--write-rate"},
      {{"--write-burst", "0"}, "--write-burst"},
      {{"--storage-quota", "8M"}, "--storage-quota"},
      {{"--trusted-proxies", "localhost"}, "--trusted-proxies"},
      {{"--trusted-proxies", "10.0.0.0/40"}, "--trusted-proxies"},
      {{"--room-periods", "noSuchPeriod=5"}, "--room-periods"},
      {{"--score-passphrase", ""}, "--score-passphrase"},
      {{"--score-now", "-1"}, "--score-now"},
      {{"--set-blocked", "maybe"}, "--set-blocked"},
      {{"--backup", ""}, "--backup"},
      {{"--quiet", "true"}, "true"},  // a switch takes no value
      {{"--listen"}, "--listen"},
      {{"--import", "Rooms"}, "--import"},
      {{"--config"}, "--config"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--data", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runServerCommand(args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0] << ": " << r.output;
    EXPECT_NE(firstLine(r.output).find(c.named), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Usage:"), std::string::npos) << c.args[0];
  }
  auto noData = runServerCommand({"--listen", "127.0.0.1:0"});
  EXPECT_EQ(noData.exitCode, 2) << noData.output;
  EXPECT_NE(firstLine(noData.output).find("--data"), std::string::npos) << noData.output;
}

// A bad file stops the server with FILE:LINE: reason, alone on its line.
TEST(ServerConfigFile, BadFilesNameTheirLine) {
  TempDir dir;
  const std::string data = dir.path().string();
  const std::string head = "# dominoes-server\n\nlisten = 127.0.0.1:0\n";  // lines 1-3
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {"no '='", head + "quiet\n", 4, "name = value"},
      {"no name", head + " = 5\n", 4, "name"},
      {"unknown name", head + "listn = 127.0.0.1:0\n", 4, "unknown setting 'listn'"},
      {"upper case name", head + "Quiet = true\n", 4, "Quiet"},
      {"bad number", head + "threads = many\n", 4, "threads needs a number"},
      {"number out of range", head + "write-burst = 0\n", 4, "write-burst needs a number"},
      {"bad switch value", head + "quiet = yes\n", 4, "quiet needs true or false"},
      {"no value", head + "api-key =\n", 4, "api-key needs a value"},
      {"only a comment for a value", head + "api-key = # none\n", 4, "api-key needs a value"},
      {"bad address", "listen = somewhere:80\n", 1, "listen needs HOST:PORT"},
      {"an action", head + "set-blocked = true\n", 4, "command line"},
      {"a nested file", head + "config = other.conf\n", 4, "command line"},
      {"help", "help = true\n", 1, "command line"},
      {"the error after good lines", head + "quiet = true\n\n# x\nsync = sometimes\n", 7,
       "sync needs full or normal"},
  };
  for (const auto& c : cases) {
    std::string file = writeFile(dir, "bad.conf", c.text);
    auto r = runServerCommand({"--config", file, "--data", data});
    EXPECT_EQ(r.exitCode, 2) << c.what << ": " << r.output;
    std::string expected = file + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(errorMessage(r.output).rfind(expected, 0), 0u) << c.what << ": " << r.output;
    EXPECT_NE(firstLine(r.output).find(c.reason), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << c.what << ": one line: " << r.output;
  }
  // Files that cannot be read at all.
  for (const std::string& file : {(dir.path() / "missing.conf").string(), dir.path().string(),
                                  writeFile(dir, "binary.conf", std::string("a = \0\xff", 6))}) {
    auto r = runServerCommand({"--config", file, "--data", data});
    EXPECT_EQ(r.exitCode, 2) << file << ": " << r.output;
    EXPECT_EQ(errorMessage(r.output).rfind(file + ": ", 0), 0u) << r.output;
  }
}

// The configuration file the server package ships names every option a file
// may hold, and every example in it, taken as it stands, is a value the
// server accepts.
TEST(ServerOptions, ThePackagedConfigurationNamesEveryOptionWithGoodExamples) {
  std::ifstream in(std::string(DOMINOES_SOURCE_DIR) + "/packaging/server/server.conf");
  ASSERT_TRUE(in) << "packaging/server/server.conf";
  const std::regex setting(R"(^#?([a-z][a-z-]*) = (.*)$)");
  std::set<std::string> named;
  std::string file, line;
  TempDir dir;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, setting)) continue;
    named.insert(m[1]);
    // What this machine cannot offer: a live shared store, a country file.
    if (m[1] == "store" || m[1] == "geoip") continue;
    if (m[1] == "data") continue;  // the test's own folder, below
    file += std::string(m[1]) + " = " + std::string(m[2]) + "\n";
  }
  auto help = runServerCommand({"--help"});
  // One-off actions, and the test suites' own switches, never in service.
  const std::set<std::string> actions = {
      "help",   "version", "config", "set-blocked", "import",
      "backup", "migrate", "from",   "score-now",   "unchecked-user-nodes"};
  const std::regex option(R"(\n  --([a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.output.begin(), help.output.end(), option);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (!actions.count(name)) {
      EXPECT_TRUE(named.count(name)) << name << " is not in server.conf";
    }
  }
  // Every example at once: parsed and checked, then the flag set, and out.
  auto r = runServerCommand({"--config", writeFile(dir, "all.conf", file), "--data",
                             (dir.path() / "data").string(), "--set-blocked", "false"});
  EXPECT_EQ(r.exitCode, 0) << file << r.output;
}

// The harness puts --listen and --data on the command line, after which the
// file's own listen address (a port nothing may bind) must lose.
TEST(ServerConfigFile, GoodFileAppliesAndTheCommandLineWins) {
  TempDir dir;
  std::string file = writeFile(dir, "server.conf",
                               "# a server in public\n"
                               "listen = 192.0.2.1:1   # overridden by the command line\n"
                               "data = /nonexistent/overridden\n"
                               "\n"
                               "   admin-listen = 127.0.0.1:0\n"
                               "signup-rate = 1\n"
                               "signup-burst = 2\n"
                               "quiet = false\n"
                               "api-key = key#with-a-hash\n");
  ServerProcess::Options o;
  o.rateLimits = true;
  o.single = true;  // the file moves /healthz, which a balancer would check, to its admin address
  o.args = {"--config", file, "--quiet"};
  ServerProcess server(o);
  EXPECT_NE(server.output().find("dominoes-server: admin on 127.0.0.1:"), std::string::npos)
      << server.output();
  // The file's key, with the '#' that is no comment; then its sign-up limit.
  auto wrongKey = post(server.base() + "/v1/accounts:signUp?key=key", "{}");
  EXPECT_EQ(wrongKey.status, 400);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(post(server.base() + "/v1/accounts:signUp?key=key%23with-a-hash", "{}").status, 200);
  EXPECT_EQ(post(server.base() + "/v1/accounts:signUp?key=key%23with-a-hash", "{}").status, 429);
  // --quiet on the command line beats "quiet = false".
  EXPECT_EQ(server.output().find("http: POST"), std::string::npos) << server.output();
}

TEST(ServerConfigFile, LastValueCountsAndSwitchesTurnOff) {
  TempDir dir;
  std::string file = writeFile(dir, "server.conf",
                               "quiet = true\n"
                               "quiet = false\n"
                               "project = first\n"
                               "project = second\n");
  ServerProcess::Options o;
  o.args = {"--config", file};
  ServerProcess server(o);
  auto a = signUp(server.base());
  auto lookup = post(server.base() + "/v1/token?key=k",
                     "grant_type=refresh_token&refresh_token=" + a.refreshToken,
                     {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(lookup.parsed().value("project_id", ""), "second") << lookup.body;
  EXPECT_TRUE(server.waitForOutput("http: POST /v1/token 200", std::chrono::seconds(5)))
      << server.output();
}

}  // namespace
}  // namespace servertest
