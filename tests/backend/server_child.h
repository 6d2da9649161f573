#pragma once
// The real dominoes-server as a child process of a backend test: a temporary
// data folder, an ephemeral loopback port read from its start-up line, and a
// stop (and reap) at scope exit. It can be stopped and started again on the
// same port to play a server restart.
#include <sys/types.h>

#include <string>
#include <vector>

namespace backendtest {

class ServerChild {
 public:
  // Starts on a free port with a fresh data folder.
  explicit ServerChild(std::vector<std::string> extraArgs = {});
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& dataDir() const { return dataDir_; }
  bool running() const { return pid_ > 0; }

  // SIGTERM (SIGKILL when hard) and reap.
  void stop(bool hard = false);
  // Starts again with the same data folder and port. False if it did not come up.
  bool start();

 private:
  bool spawn(int port);

  std::vector<std::string> extra_;
  std::string dataDir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace backendtest
