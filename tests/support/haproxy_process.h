#pragma once
// HAProxy as a child process in front of several servers, for tests and the
// load driver: its configuration is packaging/examples/haproxy.cfg with the
// listening port and the server lines replaced.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Empty when haproxy can be run; else why not.
std::string haproxyUnavailable();

class HaproxyProcess {
 public:
  // Listens on `listenPort` (0: a free loopback port) and balances over
  // 127.0.0.1:<ports>, connecting to them from `source` when given (an
  // address of 127.0.0.0/8 the servers can trust as their proxy). Returns
  // once every server is seen up by its health check; throws
  // std::runtime_error when that does not happen in time.
  explicit HaproxyProcess(const std::vector<int>& serverPorts, int listenPort = 0,
                          const std::string& source = "");
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The configuration it runs with.
  const std::string& config() const { return config_; }

 private:
  // Stops the process (SIGTERM, then SIGKILL) and removes its folder.
  void end();

  std::filesystem::path dir_;
  std::string config_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback TCP port nobody listens on right now.
int freeLoopbackPort();

}  // namespace testsupport
