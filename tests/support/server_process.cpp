/*
 * Starts server programs as child processes for tests and captures what they print, along with the
 * databases and temporary folders they need. Each child goes through spawn(), which returns the
 * read ends of two pipes; drain() empties them, either inline for a command run to its end or on a
 * reader thread for a long-lived server. That thread appends to output_ under mutex_ and signals
 * changed_, and launch(), stop() and waitForOutput() wait on it. A ServerProcess either owns one
 * child or delegates to several members behind a balancer, so most of its methods branch on
 * members_ first. The PostgreSQL cluster is started when first asked for and shared by the whole
 * test process.
 */
#include "server_process.h"

#include "haproxy_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

std::string serverBinary() {
  return DOMINOES_SERVER_BIN;
}

namespace {

// Declared ahead because TestCluster below runs commands with it, while its definition has to
// follow spawn() and drain().
std::string runCapture(const std::vector<std::string>& args, int* exitCode);

// The last line of a command's output, line ends removed.
std::string lastLine(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing line ends are already gone, so "a\nb\n" has become "a\nb" and gives "b". Output of a
  // single line has no newline left and is returned whole.
  auto nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

bool isStoreUrl(const std::string& s) {
  return s.rfind("postgresql://", 0) == 0;
}

// The store address a pg-cluster command printed. Its output and its
// messages (a NOTICE, say) come through two pipes, read in whatever order
// they arrive, so the address is looked for rather than taken as the last
// line; "" when there is none.
std::string storeUrlIn(const std::string& out) {
  std::string found;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline ends at the end of the text; `at` then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A later match replaces an earlier one, so the last address printed wins.
    if (isStoreUrl(line)) found = line;
    at = end + 1;
  }
  return found;
}

// The one database cluster of this test process. dir_ stays empty until a cluster is usable, and
// own_ is set only for one started here, so the destructor leaves a cluster named by the
// environment running.
class TestCluster {
 public:
  ~TestCluster() {
    if (own_ && !dir_.empty()) {
      int code = 0;
      runCapture({DOMINOES_PG_CLUSTER, "stop", dir_.string()}, &code);
    }
  }
  const std::filesystem::path& dir() {
    // Held during the whole start, so threads asking at the same time wait for the one start and
    // then get the same folder.
    std::lock_guard lock(mutex_);
    if (!dir_.empty()) return dir_;
    // A cluster that did not start fails every later fixture with its reason
    // too, rather than being tried again by each.
    if (!failure_.empty()) throw std::runtime_error(failure_);
    if (const char* given = std::getenv("DOMINOES_TEST_PG_CLUSTER"); given && *given) {
      dir_ = given;
      return dir_;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "dominoes-pg-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in place, so from here on tmpl holds the
    // real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    int code = 0;
    std::string out = runCapture({DOMINOES_PG_CLUSTER, "start", tmpl}, &code);
    // An exit code of 0 is not enough: the command must also have printed a store address.
    // Otherwise the folder is removed and the reason kept for later callers.
    if (code != 0 || storeUrlIn(out).empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tmpl, ec);
      failure_ = "cannot start a PostgreSQL cluster (exit " + std::to_string(code) + "): " + out;
      throw std::runtime_error(failure_);
    }
    dir_ = tmpl;
    own_ = true;
    return dir_;
  }

 private:
  std::mutex mutex_;
  std::filesystem::path dir_;
  std::string failure_;
  bool own_ = false;
};

// Built on the first call and destroyed at normal process exit, which is when a cluster started
// here gets its "stop" command. A test process that is killed or aborts skips that.
TestCluster& cluster() {
  static TestCluster c;
  return c;
}

}  // namespace

namespace {

int processesAsked() {
  const char* v = std::getenv("DOMINOES_TEST_PROCESSES");
  // atoi gives 0 for text that is not a number, so "abc" counts as 1, and "40" is cut to 16.
  return v && *v ? std::clamp(std::atoi(v), 1, 16) : 1;
}

}  // namespace

bool testsUsePostgres() {
  // Several processes share a store only on PostgreSQL.
  if (processesAsked() > 1) return true;
  const char* v = std::getenv("DOMINOES_TEST_STORE");
  return v && std::string_view(v) == "postgresql";
}

std::string postgresUnavailable() {
  if (!testsUsePostgres()) return {};
  // The check command runs once per test process; later calls return the stored answer, even if
  // the environment has changed since.
  static const std::string why = [] {
    int code = 0;
    std::string out = runCapture({DOMINOES_PG_CLUSTER, "check", "-"}, &code);
    return code == 0 ? std::string() : out;
  }();
  return why;
}

int testProcessCount() {
  return processesAsked();
}

std::string testModeUnavailable() {
  if (std::string why = postgresUnavailable(); !why.empty()) return why;
  if (testProcessCount() > 1) return haproxyUnavailable();
  return {};
}

std::string ownStoreSuiteUnavailable() {
  if (!testsUsePostgres()) return "it needs a PostgreSQL store: the pg: entries run it";
  if (testProcessCount() > 1) return "it starts its processes itself: the pg: entries run it";
  if (std::string why = postgresUnavailable(); !why.empty()) return "no PostgreSQL: " + why;
  return {};
}

std::filesystem::path testClusterDir() {
  return cluster().dir();
}

std::string pgCluster(const std::vector<std::string>& args) {
  std::vector<std::string> full{DOMINOES_PG_CLUSTER};
  full.insert(full.end(), args.begin(), args.end());
  int code = 0;
  std::string out = runCapture(full, &code);
  if (code != 0) throw std::runtime_error("pg-cluster " + args.at(0) + " failed: " + out);
  return lastLine(out);
}

// Names join the process id and a counter, such as t4242_1 and then t4242_2, so test processes
// sharing one cluster do not collide. The lock is held through the createdb command, so databases
// are made one at a time.
std::string freshTestStore() {
  static std::mutex m;
  static int n = 0;
  std::lock_guard lock(m);
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++n);
  std::vector<std::string> args{DOMINOES_PG_CLUSTER, "createdb", testClusterDir().string(), name};
  int code = 0;
  std::string out = runCapture(args, &code);
  // Never hand a server an empty or garbled address: the fixture fails here
  // with what the store said instead.
  std::string url = storeUrlIn(out);
  if (code != 0 || url.empty())
    throw std::runtime_error("the test store did not make database " + name + " (exit " +
                             std::to_string(code) + "): " + out);
  return url;
}

std::string testStoreUrl(const std::filesystem::path& dataDir) {
  if (!testsUsePostgres()) return {};
  // One database per data folder, named in a file inside it, so that a
  // restarted server (or a command on the same folder) finds its data.
  std::filesystem::path marker = dataDir / ".test-store";
  {
    // A marker with an empty first line counts as no marker, and a new database is made. The inner
    // scope closes the file before it is written again below.
    std::ifstream in(marker);
    std::string url;
    if (in && std::getline(in, url) && !url.empty()) return url;
  }
  std::string url = freshTestStore();
  // The folder may not exist yet, since this can run before any server has used it.
  std::filesystem::create_directories(dataDir);
  std::ofstream(marker) << url << "\n";
  return url;
}

TempDir::TempDir(const std::string& stem) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// A started child and the read ends of its stdout and stderr pipes. Whoever receives it must close
// both descriptors and reap the pid.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Spawned spawn(const std::vector<std::string>& args, bool keepStderr = true) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of this child and of others spawned meanwhile from other
  // threads. Only the copies made by dup2 as 1 and 2 survive the exec; a stray write end elsewhere
  // would hold back end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  if (keepStderr)
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The pointers refer to the strings in `args`, which must stay unchanged until posix_spawn
  // returns. argv[0] has to be a path, since posix_spawn does not search PATH.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Spawned s;
  int rc = posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends or its reads would never reach end of file. With
  // keepStderr false the child never had the stderr pipe, so that one reports end of file at once.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  s.out = outPipe[0];
  s.err = errPipe[0];
  return s;
}

// Reads both pipes until both reach end of file, handing each chunk to `sink`.
template <class Sink>
void drain(int outFd, int errFd, Sink&& sink,
           Clock::time_point deadline = Clock::time_point::max()) {
  // Messages first: a process writes its stderr lines before the stdout line
  // a test waits for ("listening on"), and both pipes are ready in one poll,
  // so taking stderr first keeps them in the order they were written.
  pollfd fds[2] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Returning here may leave the pipes open and the child running; the caller deals with both.
      if (left <= 0) return;
      timeout = static_cast<int>(left);
    }
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    // A timeout goes back to the top, where the remaining time is worked out afresh and ends the
    // loop.
    if (n <= 0) continue;
    for (auto& p : fds) {
      // POLLHUP counts as well because a pipe whose writers are gone may report only that, and the
      // read of 0 bytes is what retires it. A retired pipe has fd -1, which poll ignores.
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(p.fd, buf, sizeof buf);
      if (got > 0) {
        sink(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        p.fd = -1;
        --open;
      }
    }
  }
}

std::string runCapture(const std::vector<std::string>& args, int* exitCode) {
  Spawned s = spawn(args);
  std::string out;
  // Both pipes are emptied before waitpid; waiting first could hang on a child blocked writing to
  // a full pipe. There is no deadline, so the command must end by itself.
  drain(s.out, s.err, [&](std::string_view chunk) { out.append(chunk); });
  close(s.out);
  close(s.err);
  int status = 0;
  waitpid(s.pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

}  // namespace

RunResult runServerCommand(const std::vector<std::string>& args,
                           std::chrono::milliseconds deadline) {
  std::vector<std::string> full{serverBinary()};
  full.insert(full.end(), args.begin(), args.end());
  // A command on a data folder works on that folder's store.
  bool storeGiven = std::find(args.begin(), args.end(), "--store") != args.end();
  // Only a "--data" with a value after it counts. For example, {"x", "--data", "/d"} runs as
  // --store <url> x --data /d. On SQLite the address is empty and the arguments stay as given.
  for (std::size_t i = 0; !storeGiven && i + 1 < args.size(); ++i)
    if (args[i] == "--data")
      if (std::string url = testStoreUrl(args[i + 1]); !url.empty()) {
        // First, so that a test's last option missing its value cannot take it.
        full.insert(full.begin() + 1, {"--store", url});
        break;
      }
  Spawned s = spawn(full);
  RunResult r;
  // One deadline covers both reading the output and waiting for the exit.
  auto until = Clock::now() + deadline;
  drain(
      s.out, s.err, [&](std::string_view chunk) { r.output.append(chunk); }, until);
  close(s.out);
  close(s.err);
  int status = 0;
  while (Clock::now() < until) {
    pid_t w = waitpid(s.pid, &status, WNOHANG);
    if (w == s.pid) {
      // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return r;
    }
    // Output is closed, so the exit is imminent; poll briefly.
    poll(nullptr, 0, 5);
  }
  // Past the deadline the child is killed and reaped, and exitCode keeps its initial -1.
  kill(s.pid, SIGKILL);
  waitpid(s.pid, &status, 0);
  return r;
}

namespace {

// HAProxy connects to the servers from this address, which they trust as
// their proxy; the clients of the tests use 127.0.0.1 and 127.0.0.2.
constexpr const char* kProxySource = "127.0.0.3";

}  // namespace

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
  if (options_.dataDir.empty()) {
    ownData_ = std::make_unique<TempDir>("dominoes-server");
    dataDir_ = ownData_->path();
  } else {
    dataDir_ = options_.dataDir;
  }
  const int processes = testProcessCount();
  // A sqliteOnly server has to be a single process, because several can share a store only on
  // PostgreSQL.
  if (options_.single || options_.sqliteOnly || processes < 2) {
    start();
    return;
  }
  // Several processes on the data folder's store (one database per folder,
  // so each finds the same), the proxy's address trusted for the client's.
  Options member = options_;
  // Without this each member would read the same process count and start a group of its own,
  // without end.
  member.single = true;
  member.dataDir = dataDir_;
  auto trusted = std::find(member.args.begin(), member.args.end(), "--trusted-proxies");
  if (trusted != member.args.end() && trusted + 1 != member.args.end())
    *(trusted + 1) += std::string(",") + kProxySource;
  else
    member.args.insert(member.args.end(), {"--trusted-proxies", kProxySource});
  // Each constructor returns only once its server is listening, so the first member has written
  // the folder's store marker before the next one looks for it.
  for (int i = 0; i < processes; ++i) members_.push_back(std::make_unique<ServerProcess>(member));
  start();
}

namespace {

ServerProcess::Options withData(std::filesystem::path dataDir, std::vector<std::string> args) {
  ServerProcess::Options options;
  options.args = std::move(args);
  options.dataDir = std::move(dataDir);
  return options;
}

}  // namespace

ServerProcess::ServerProcess(std::filesystem::path dataDir, std::vector<std::string> extraArgs)
    : ServerProcess(withData(std::move(dataDir), std::move(extraArgs))) {}

ServerProcess::Options ServerProcess::quiet(std::vector<std::string> extraArgs) {
  Options options;
  options.args = {"--quiet"};
  options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
  return options;
}

ServerProcess::~ServerProcess() {
  stop();
}

int ServerProcess::port() const {
  return members_.empty() ? port_ : proxyPort_;
}

std::string ServerProcess::base() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

pid_t ServerProcess::pid() const {
  return members_.empty() ? pid_ : members_.front()->pid();
}

// The pointers stay owned by members_ and are valid only as long as this object. A member stopped
// through one is started again by start() on the group.
std::vector<ServerProcess*> ServerProcess::processes() {
  if (members_.empty()) return {this};
  std::vector<ServerProcess*> out;
  for (auto& m : members_) out.push_back(m.get());
  return out;
}

void ServerProcess::start(bool samePort) {
  if (!members_.empty()) {
    // The balancer again (on its port when `samePort`), in front of every
    // process, the stopped ones started first.
    proxy_.reset();
    std::vector<int> ports;
    for (auto& m : members_) {
      // running() also reaps a member that exited by itself, which resets its pid_; without that
      // its start() would throw "server already running".
      if (!m->running()) m->start(samePort);
      ports.push_back(m->port());
    }
    proxy_ = std::make_unique<HaproxyProcess>(ports, samePort ? proxyPort_ : 0, kProxySource);
    proxyPort_ = proxy_->port();
    return;
  }
  // pid_ is cleared only by reaping, so a server that exited by itself still counts as running
  // until running(), waitExit() or stop() has noticed.
  if (pid_ > 0) throw std::runtime_error("server already running");
  // Shared by all attempts. On a new port a single early exit is final; on the same port attempts
  // repeat until this moment.
  auto deadline = Clock::now() + options_.startDeadline;
  int port = samePort ? port_ : 0;
  // The old socket of a restart on the same port may be held a moment longer.
  while (!launch(port, deadline)) {
    if (!samePort || Clock::now() >= deadline)
      throw std::runtime_error("server did not start; output:\n" + output());
  }
}

bool ServerProcess::launch(int port, Clock::time_point deadline) {
  std::vector<std::string> args = options_.launcher;
  args.insert(args.end(), {options_.binary, "--listen", "127.0.0.1:" + std::to_string(port),
                           "--data", dataDir_.string()});
  // These come before the test's own arguments so that those can set the rates again.
  if (!options_.rateLimits) args.insert(args.end(), {"--signup-rate", "0", "--write-rate", "0"});
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  if (!options_.sqliteOnly &&
      std::find(options_.args.begin(), options_.args.end(), "--store") == options_.args.end())
    if (std::string url = testStoreUrl(dataDir_); !url.empty()) {
      args.push_back("--store");
      args.push_back(url);
    }
  {
    std::lock_guard lock(mutex_);
    // Each attempt starts with empty output, so a port line or exit marker left from an earlier
    // run cannot match below. It also means output() covers only the latest run.
    output_.clear();
  }
  Spawned s = spawn(args, options_.keepStderr);
  pid_ = s.pid;
  reader_ = std::thread([this, s] { readerLoop(s.out, s.err); });

  // The whole line: a port cut off in the middle of a read is not the port.
  static const std::regex listening(R"(dominoes-server: listening on 127\.0\.0\.1:(\d+)\r?\n)");
  std::unique_lock lock(mutex_);
  std::smatch m;
  while (!std::regex_search(output_, m, listening)) {
    // The reader adds this marker once both pipes have ended, so the child exited before
    // announcing a port.
    if (output_.find("\n<exited>\n") != std::string::npos) {
      lock.unlock();
      int status = 0;
      waitpid(pid_, &status, 0);
      reap(status);
      return false;
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      std::string out = output_;
      // stop() takes mutex_ again through waitForOutput() and joins the reader, which needs it
      // too, so holding the lock here would deadlock. The output is copied first, while still
      // protected.
      lock.unlock();
      stop();
      throw std::runtime_error("server did not announce its port; output:\n" + out);
    }
  }
  // The match holds iterators into output_, so it must be read while the lock is held: an append
  // by the reader could move the text.
  port_ = std::stoi(m[1].str());
  return true;
}

void ServerProcess::readerLoop(int outFd, int errFd) {
  drain(outFd, errFd, [this](std::string_view chunk) {
    std::lock_guard lock(mutex_);
    output_.append(chunk);
    changed_.notify_all();
  });
  close(outFd);
  close(errFd);
  std::lock_guard lock(mutex_);
  // Written after end of file on both pipes, so nothing from the child follows it. It wakes the
  // waits in launch(), stop() and waitExit().
  output_.append("\n<exited>\n");
  changed_.notify_all();
}

// Call it only after waitpid has collected the child, and without holding mutex_. Clearing pid_
// prevents a later signal to a number the system may have reused, and once the reader is joined
// output_ is complete and another launch() may assign a new thread.
void ServerProcess::reap(int status) {
  waitStatus_ = status;
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
}

bool ServerProcess::running() {
  // For a group the answer is about the first member only.
  if (!members_.empty()) return members_.front()->running();
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

int ServerProcess::stop(std::chrono::milliseconds deadline) {
  if (!members_.empty()) {
    proxy_.reset();
    int first = 0;
    // Members stop last to first, each with the full deadline, so three of them can take up to
    // three times as long. The status returned is that of member 0.
    for (std::size_t i = members_.size(); i-- > 0;) {
      int status = members_[i]->stop(deadline);
      if (i == 0) first = status;
    }
    return first;
  }
  // Already reaped: the saved status is returned, or 0 if no child has ever been reaped.
  if (pid_ <= 0) return waitStatus_;
  kill(pid_, SIGTERM);
  auto until = Clock::now() + deadline;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (Clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Waiting for the marker instead of sleeping lets the loop react as soon as the pipes close,
    // and the 20 ms cap keeps the deadline checked.
    waitForOutput("<exited>", std::chrono::milliseconds(20));
  }
  reap(status);
  return status;
}

int ServerProcess::waitExit(std::chrono::milliseconds deadline) {
  if (!members_.empty()) return members_.front()->waitExit(deadline);
  if (pid_ <= 0) return waitStatus_;
  auto until = Clock::now() + deadline;
  int status = 0;
  for (;;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      return status;
    }
    // The child is left running and unreaped, so stop() or another waitExit() can follow.
    if (Clock::now() >= until) return -1;
    waitForOutput("<exited>", std::chrono::milliseconds(20));
  }
}

void ServerProcess::kill9() {
  if (!members_.empty()) {
    proxy_.reset();
    for (auto& m : members_) m->kill9();
    return;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // A blocking wait is fine here, since SIGKILL cannot be caught or ignored.
  waitpid(pid_, &status, 0);
  reap(status);
}

std::string ServerProcess::output() const {
  if (!members_.empty()) {
    std::string all;
    for (const auto& m : members_) all += m->output();
    return all;
  }
  std::lock_guard lock(mutex_);
  return output_;
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  if (!members_.empty()) {
    auto until = Clock::now() + deadline;
    for (;;) {
      // Each member is searched separately, so the text must appear whole in one of them. The
      // pause below wakes early only for the first member; text from another is seen on the next
      // round, about 20 ms later.
      for (auto& m : members_)
        if (m->output().find(text) != std::string::npos) return true;
      if (Clock::now() >= until) return false;
      members_.front()->waitForOutput(text, std::chrono::milliseconds(20));
    }
  }
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so text printed earlier in this run returns true at
  // once.
  return changed_.wait_for(lock, deadline, [&] { return output_.find(text) != std::string::npos; });
}

}  // namespace testsupport
