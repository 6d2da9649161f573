// What an operator relies on: SIGHUP reads the configuration again without
// stopping anything, every log line has a level and a time, the version and
// the process's own series are in /metrics, the unit does not restart on a
// configuration error, and a public address with built-in secrets is warned of.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  auto path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log line that contains `text` ("" when there is none).
std::string lineWith(const std::string& output, const std::string& text) {
  auto at = output.find(text);
  if (at == std::string::npos) return "";
  auto from = output.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return output.substr(from, output.find('\n', at) - from);
}

// A server on a configuration file of the test's own, one process (the
// signal goes to it), with its own limits.
struct Configured {
  explicit Configured(const std::string& text) {
    file = writeFile(dir, "server.conf", text);
    ServerProcess::Options o;
    o.args = {"--config", file, "--unchecked-user-nodes"};
    o.rateLimits = true;
    o.single = true;
    server = std::make_unique<ServerProcess>(o);
  }
  // Writes the file anew, sends SIGHUP and waits for the line saying what
  // came of it; that line.
  std::string reload(const std::string& text, const std::string& awaited = "SIGHUP: ") {
    const auto before = server->output().size();
    writeFile(dir, "server.conf", text);
    EXPECT_EQ(::kill(server->pid(), SIGHUP), 0);
    EXPECT_TRUE(server->waitForOutput(awaited, 30s)) << server->output();
    for (int i = 0; i < 1000; ++i) {  // the line is complete once its '\n' is in
      std::string out = server->output();
      auto at = out.find(awaited, before);
      if (at != std::string::npos && out.find('\n', at) != std::string::npos)
        return lineWith(out.substr(before), awaited);
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  TempDir dir;
  std::string file;
  std::unique_ptr<ServerProcess> server;
};

TEST(ServerSignals, SighupAppliesTheLimitsAndQuietWhileStreamsStayOpen) {
  Configured c("quiet = false\nsignup-burst = 40\nproject = first\n");
  auto a = signUp(c.server->base());
  const std::string node = c.server->base() + "/db/Users/" + a.uid + "/x.json?auth=" + a.idToken;
  EventStream stream(node);
  ASSERT_EQ(stream.status(), 200);
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "put");
  EXPECT_EQ(signUpFrom(c.server->base(), "127.0.0.1").status, 200);
  EXPECT_EQ(signUpFrom(c.server->base(), "127.0.0.1").status, 200);

  // A burst of one a minute, no request lines, and a setting read at start only.
  std::string line =
      c.reload("quiet = true\nsignup-burst = 1\nsignup-rate = 1\nproject = second\n");
  EXPECT_NE(line.find(" notice dominoes-server: SIGHUP: read " + c.file), std::string::npos)
      << line;
  EXPECT_NE(line.find("applied: signup-rate = 1, signup-burst = 1, quiet = true"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("needs a restart: project"), std::string::npos) << line;
  ASSERT_TRUE(c.server->running()) << c.server->output();

  // The stream opened before the signal still gets what is written now.
  ASSERT_EQ(put(node, "7").status, 200);
  std::optional<Event> e;
  do e = stream.next();
  while (e && e->name == "keep-alive");
  ASSERT_TRUE(e) << c.server->output();
  EXPECT_EQ(e->name, "put");
  EXPECT_EQ(e->dataJson()["data"], 7) << e->data;

  // The bucket now holds one sign-up at most.
  signUpFrom(c.server->base(), "127.0.0.1");
  EXPECT_EQ(signUpFrom(c.server->base(), "127.0.0.1").status, 429);
  const std::string after = c.server->output().substr(c.server->output().find("SIGHUP: read"));
  EXPECT_EQ(after.find("http: "), std::string::npos) << after;

  // The same file again changes nothing, and says so.
  line = c.reload("quiet = true\nsignup-burst = 1\nsignup-rate = 1\nproject = second\n");
  EXPECT_NE(line.find("applied: nothing changed; needs a restart: project"), std::string::npos)
      << line;
  int status = c.server->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << c.server->output();
}

TEST(ServerSignals, ABadFileOnSighupKeepsTheRunningConfiguration) {
  Configured c("quiet = false\nstorage-quota = 5000\n");
  std::string line = c.reload("quiet = true\nstorage-quota = lots\n", "the running configuration");
  EXPECT_NE(
      line.find(" error dominoes-server: SIGHUP: " + c.file + ":2: storage-quota needs a number"),
      std::string::npos)
      << line;
  ASSERT_TRUE(c.server->running());
  // Nothing of the bad file was taken, not even its good line.
  auto a = signUp(c.server->base());
  EXPECT_TRUE(c.server->waitForOutput("http: POST /v1/accounts:signUp 200", 10s));
  const auto cut = c.server->output().find("the running configuration");
  EXPECT_NE(c.server->output().find("http: POST", cut), std::string::npos) << c.server->output();
  // A good file afterwards applies.
  line = c.reload("quiet = true\nstorage-quota = 100\n");
  EXPECT_NE(line.find("applied: storage-quota = 100, quiet = true"), std::string::npos) << line;
}

TEST(ServerSignals, SighupWithoutAFileSaysSoAndServesOn) {
  ServerProcess::Options o;
  o.single = true;
  ServerProcess server(o);
  ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
  ASSERT_TRUE(server.waitForOutput("nothing to read again", 30s)) << server.output();
  EXPECT_NE(lineWith(server.output(), "nothing to read again").find(" warning "),
            std::string::npos);
  EXPECT_EQ(signUp(server.base()).uid.empty(), false);
  EXPECT_TRUE(server.running());
}

// systemd stops restarting on a configuration error (exit 2) and reloads
// with SIGHUP.
TEST(ServerUnit, ReloadsWithSighupAndDoesNotRestartOnExitTwo) {
  const std::string unit =
      readFile(std::string(DOMINOES_SOURCE_DIR) + "/packaging/server/dominoes-server.service.in");
  ASSERT_FALSE(unit.empty());
  EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestartPreventExitStatus=2\n"), std::string::npos) << unit;
  // The packaged configuration logs no line per request.
  const std::string conf =
      readFile(std::string(DOMINOES_SOURCE_DIR) + "/packaging/server/server.conf");
  EXPECT_NE(conf.find("\nquiet = true\n"), std::string::npos);
  // Exit 2 is what every unusable configuration gives.
  TempDir dir;
  for (const std::string& text :
       {std::string("listen = 127.0.0.1:0\nbogus\n"),
        std::string("listen = 127.0.0.1:0\nthreads = 0\n"), std::string("nosuch = 1\n")}) {
    auto r = runServerCommand(
        {"--config", writeFile(dir, "bad.conf", text), "--data", dir.path().string()});
    EXPECT_EQ(r.exitCode, 2) << text << r.output;
  }
}

// "2027-01-04T19:45:19.123Z info http: ...": every line the server writes.
const std::regex kLogLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (error|warning|notice|info|debug) [^ \n][^\n]*)");

TEST(ServerLog, EveryLineHasATimeAndALevelAndRequestsNameTheClient) {
  ServerProcess::Options o;
  o.single = true;
  ServerProcess server(o);
  auto a = signUp(server.base());
  get(server.base() + "/no/such/route");
  get(server.base() + "/db/Blocked.json");
  ASSERT_TRUE(server.waitForOutput("http: GET /db/Blocked.json 200", 10s)) << server.output();
  server.stop();
  std::istringstream lines(server.output());
  std::string line;
  std::map<std::string, int> levels;
  int n = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line == "<exited>") continue;
    ++n;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLogLine)) << "not a log line: " << line;
    if (!m.empty()) ++levels[m[1]];
  }
  EXPECT_GE(n, 5);
  EXPECT_GT(levels["info"], 0);
  EXPECT_GT(levels["notice"], 0);  // the stop
  const std::string request = lineWith(server.output(), "http: GET /no/such/route");
  EXPECT_TRUE(std::regex_search(
      request, std::regex(R"( info http: GET /no/such/route 404 [0-9.]+ ms from 127\.0\.0\.1$)")))
      << request;
  // On loopback the built-in secrets warn of nothing.
  EXPECT_EQ(server.output().find(" warning "), std::string::npos) << server.output();
}

// The program's output until it says it listens, then SIGTERM: for servers
// on addresses the fixture does not start them on.
std::string outputUntilListening(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "<no pipe>";
  std::vector<std::string> argv{testsupport::serverBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& s : argv) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[4096];
  ssize_t got;
  while (out.find("listening on") == std::string::npos ||
         out.find('\n', out.find("listening on")) == std::string::npos) {
    got = ::read(pipeFds[0], buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::kill(pid, SIGTERM);
  while ((got = ::read(pipeFds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(ServerLog, APublicAddressWithBuiltInSecretsIsWarnedOf) {
  TempDir data;
  struct Case {
    std::vector<std::string> extra;
    bool passphraseWarning, keyWarning;
  } cases[] = {
      {{}, true, true},
      {{"--api-key", "k"}, true, false},
      {{"--score-passphrase", "a long phrase of our own"}, false, true},
      {{"--api-key", "k", "--score-passphrase", "a long phrase of our own"}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--listen", "0.0.0.0:0", "--data", data.path().string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ::unsetenv("DOMINOES_SCORE_PASSPHRASE");
    const std::string out = outputUntilListening(args);
    ASSERT_NE(out.find("listening on 0.0.0.0:"), std::string::npos) << out;
    const std::string phrase = lineWith(out, "built-in score pass phrase");
    const std::string key = lineWith(out, "any API key");
    EXPECT_EQ(!phrase.empty(), c.passphraseWarning) << out;
    EXPECT_EQ(!key.empty(), c.keyWarning) << out;
    if (!phrase.empty()) EXPECT_NE(phrase.find(" warning dominoes-server: "), std::string::npos);
    if (!key.empty()) EXPECT_NE(key.find(" warning dominoes-server: "), std::string::npos);
  }
}

TEST(ServerVersion, StartLineHeaderAndMetricsNameTheVersion) {
  auto v = runServerCommand({"--version"});
  ASSERT_EQ(v.exitCode, 0);
  const std::string version =
      v.output.substr(std::string("dominoes-server ").size(),
                      v.output.size() - 1 - std::string("dominoes-server ").size());
  ServerProcess::Options o;
  o.single = true;
  ServerProcess server(o);
  // The line is on stderr and "listening on" on stdout: two pipes, read in
  // whatever order they come, so the line is waited for.
  ASSERT_TRUE(server.waitForOutput("dominoes-server: version " + version + ",", 30s))
      << server.output();
  EXPECT_NE(lineWith(server.output(), "dominoes-server: version " + version + ",").find(" info "),
            std::string::npos)
      << server.output();
  auto m = get(server.base() + "/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.header("server"), "dominoes-server/" + version);
  EXPECT_NE(m.body.find("\ndominoes_build_info{version=\"" + version + "\"} 1\n"),
            std::string::npos)
      << m.body;

  // The standard process series, each once, with values that fit together.
  std::map<std::string, double> series;
  std::istringstream lines(m.body);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("process_", 0) != 0) continue;
    auto space = line.find(' ');
    EXPECT_EQ(series.count(line.substr(0, space)), 0u) << line;
    series[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  for (const char* name : {"process_open_fds", "process_max_fds", "process_resident_memory_bytes",
                           "process_start_time_seconds", "process_cpu_seconds_total"})
    EXPECT_EQ(series.count(name), 1u) << name << "\n" << m.body;
  EXPECT_NE(m.body.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
  EXPECT_GT(series["process_open_fds"], 3);
  EXPECT_GE(series["process_max_fds"], series["process_open_fds"]);
  EXPECT_GT(series["process_resident_memory_bytes"], 1e6);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(series["process_start_time_seconds"], 1.6e9);
  EXPECT_LE(series["process_start_time_seconds"], now + 1);
  EXPECT_GE(series["process_cpu_seconds_total"], 0);

  // Each more stream is one more descriptor.
  auto a = signUp(server.base());
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(std::make_unique<EventStream>(server.base() + "/db/Blocked.json"));
    ASSERT_TRUE(streams.back()->next());
  }
  auto again = get(server.base() + "/metrics");
  std::smatch fds;
  ASSERT_TRUE(std::regex_search(again.body, fds, std::regex(R"(\nprocess_open_fds (\d+)\n)")));
  EXPECT_GE(std::stod(fds[1]), series["process_open_fds"] + 5);

  // The SQLite files are measured only where they hold the data.
  const bool sqliteSeries =
      m.body.find("dominoes_store_size_bytes{store=\"database\"}") != std::string::npos;
  const bool pgSeries =
      m.body.find("dominoes_store_size_bytes{store=\"postgresql\"}") != std::string::npos;
  EXPECT_EQ(sqliteSeries, !testsupport::testsUsePostgres()) << m.body;
  EXPECT_EQ(pgSeries, testsupport::testsUsePostgres()) << m.body;
  EXPECT_EQ(m.body.find("store=\"pictures\"") != std::string::npos,
            !testsupport::testsUsePostgres());
}

}  // namespace
}  // namespace servertest
