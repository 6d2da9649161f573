#pragma once
// A real dominoes-server child process on an ephemeral loopback port, owned by
// a test: started with a temporary data folder, waited for with a deadline,
// stopped and reaped when the object goes out of scope.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servertest {

// Path of the server program under test (compile definition of the suite).
std::string serverBinary();

// A fresh empty folder under the system's temporary folder, removed by the
// destructor unless released.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Result of running the server program to completion (admin commands, --help).
struct RunResult {
  int exitCode = -1;  // -1 when it did not exit by itself before the deadline
  std::string output;  // stdout and stderr interleaved
};
RunResult runServerCommand(const std::vector<std::string>& args,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20));

class ServerProcess {
 public:
  // Starts the server with --listen 127.0.0.1:0 --data <dataDir> and extra
  // arguments; throws std::runtime_error when it does not announce its port in
  // time (the captured output is in the message).
  explicit ServerProcess(std::filesystem::path dataDir, std::vector<std::string> extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base() const;
  pid_t pid() const { return pid_; }

  // SIGTERM, then waits for the exit (SIGKILL after the deadline). Returns the
  // wait status as from waitpid; idempotent.
  int stop(std::chrono::milliseconds deadline = std::chrono::seconds(15));
  // Waits for the process to exit by itself and reaps it; the wait status,
  // or -1 when it is still running at the deadline.
  int waitExit(std::chrono::milliseconds deadline);
  // SIGKILL and reap: nothing gets a chance to flush.
  void kill9();
  // Starts the process again on the same data folder (a new port).
  void start();
  bool running();

  // Everything the process printed so far.
  std::string output() const;
  // Waits until the output contains `text`; false at the deadline.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline);

 private:
  void reap(int status);
  void readerLoop(int outFd, int errFd);

  std::filesystem::path dataDir_;
  std::vector<std::string> extraArgs_;
  pid_t pid_ = -1;
  int port_ = 0;
  int waitStatus_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::thread reader_;
};

}  // namespace servertest
