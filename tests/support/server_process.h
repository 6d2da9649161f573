#pragma once
// A real dominoes-server child process on a loopback port, owned by a test or
// a benchmark: started with a data folder (a temporary one of its own unless
// given), its port read from the start-up line, stopped and reaped when the
// object goes out of scope. It can be stopped and started again, on the same
// port or a new one, to play a server restart.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Path of this build's dominoes-server.
std::string serverBinary();

// The store the suites run on. By default every server keeps its data in
// SQLite files in its data folder. With DOMINOES_TEST_STORE=postgresql in
// the environment every server gets `--store` on a database of its own
// (one per data folder, so a restart finds its data) in a throw-away
// PostgreSQL cluster that this test process starts on first use and
// removes at exit (or the running one named by DOMINOES_TEST_PG_CLUSTER).
bool testsUsePostgres();
// Non-empty when the tests should run on PostgreSQL but cannot: why.
std::string postgresUnavailable();
// The store URL for servers on `dataDir` ("" when the tests use SQLite).
std::string testStoreUrl(const std::filesystem::path& dataDir);
// A fresh database in the test cluster, not tied to a data folder.
std::string freshTestStore();
// How many server processes stand behind each test server: 1, or with
// DOMINOES_TEST_PROCESSES=N (N > 1) N processes on one PostgreSQL
// store behind HAProxy, which the tests then talk to (this implies
// DOMINOES_TEST_STORE=postgresql).
int testProcessCount();
// Non-empty when the suites cannot run in the mode the environment asks
// for (no PostgreSQL, no HAProxy): why.
std::string testModeUnavailable();
// Why a suite that works on PostgreSQL stores of its own (starting its
// processes itself, or none) cannot run in this run; "" when it can. Such
// suites run in the pg: entries only.
std::string ownStoreSuiteUnavailable();
// The folder of the test cluster (started on first use).
std::filesystem::path testClusterDir();
// Runs tests/support/pg-cluster with `args`; its output, or throws.
std::string pgCluster(const std::vector<std::string>& args);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "dominoes-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Result of running the server program to completion (admin commands, --help).
struct RunResult {
  int exitCode = -1;   // -1 when it did not exit by itself before the deadline
  std::string output;  // stdout and stderr interleaved
};
RunResult runServerCommand(const std::vector<std::string>& args,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20));

class HaproxyProcess;

class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> args;        // after --listen and --data
    std::filesystem::path dataDir;        // empty: a temporary folder of its own
    std::string binary = serverBinary();  // the program to run
    // A command the server is started through, its arguments after it
    // (e.g. setpriv to run it as another user); it must exec the server, so
    // that signals reach it. Empty: the server itself.
    std::vector<std::string> launcher;
    // False sends its stderr (the request log) to /dev/null, so that at
    // thousands of requests a second the log is not what gets measured.
    bool keepStderr = true;
    std::chrono::milliseconds startDeadline{
        120'000};  // a deadline, not a wait: a busy machine is slow to start ASan builds
    // False turns the server's sign-up and write rates off (before `args`,
    // which may set them again; a --config file cannot, the command line
    // wins): suites and load drivers sign up and write from one address far
    // faster than players do. True keeps the server's own defaults.
    bool rateLimits = false;
    // True: SQLite files in the data folder even when the tests run on
    // PostgreSQL (a folder to migrate from, say).
    bool sqliteOnly = false;
    // True: one process even when the tests run several behind HAProxy (a
    // test of one process's own sockets, signals or counters, or one that
    // starts several processes itself).
    bool single = false;
  };

  // Starts the server with --listen 127.0.0.1:0 --data <dir> and the extra
  // arguments; throws std::runtime_error when it does not announce its port
  // in time (the captured output is in the message).
  explicit ServerProcess(Options options);
  ServerProcess(std::filesystem::path dataDir, std::vector<std::string> extraArgs = {});
  // A server on a temporary data folder of its own that logs no request
  // lines (--quiet), with `extraArgs` after.
  static Options quiet(std::vector<std::string> extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Where clients connect: the process, or the balancer in front of several.
  int port() const;
  // "http://127.0.0.1:PORT"
  std::string base() const;
  // The (first) process.
  pid_t pid() const;
  // The processes behind the balancer (just this one when there is none);
  // each is single and can be stopped, killed and started by itself.
  std::vector<ServerProcess*> processes();
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // SIGTERM, then waits for the exit (SIGKILL after the deadline). Returns the
  // wait status as from waitpid; idempotent.
  int stop(std::chrono::milliseconds deadline = std::chrono::seconds(15));
  // Waits for the process to exit by itself and reaps it; the wait status,
  // or -1 when it is still running at the deadline.
  int waitExit(std::chrono::milliseconds deadline);
  // SIGKILL and reap: nothing gets a chance to flush.
  void kill9();
  // Starts the stopped process again on the same data folder: on the port it
  // had when `samePort` (trying again while the old socket is still held),
  // else on a new ephemeral one. Throws std::runtime_error when it does not
  // come up.
  void start(bool samePort = false);
  bool running();

  // Everything the process printed so far (of every process, one after the
  // other).
  std::string output() const;
  // Waits until the output (of any process) contains `text`; false at the
  // deadline.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline);

 private:
  // One start attempt on `port`; false when the process exited first.
  bool launch(int port, std::chrono::steady_clock::time_point deadline);
  void reap(int status);
  void readerLoop(int outFd, int errFd);

  Options options_;
  std::unique_ptr<TempDir> ownData_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int waitStatus_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::thread reader_;
  // Several processes behind HAProxy: they do the work, this one delegates.
  std::vector<std::unique_ptr<ServerProcess>> members_;
  std::unique_ptr<HaproxyProcess> proxy_;
  int proxyPort_ = 0;
};

}  // namespace testsupport
