#pragma once
// The backend suites' face of the shared server harness
// (tests/support/server_process.h): a quiet server on a fresh data folder
// that restarts on the same port, as a player's device sees a restart.
#include <string>
#include <vector>

#include "server_process.h"

namespace backendtest {

class ServerChild {
 public:
  // Starts on a free port with a fresh data folder.
  explicit ServerChild(std::vector<std::string> extraArgs = {});

  int port() const { return process_.port(); }
  std::string base() const { return process_.base(); }
  const std::string& dataDir() const { return dataDir_; }
  bool running() const { return process_.pid() > 0; }

  // SIGTERM (SIGKILL when hard) and reap.
  void stop(bool hard = false);
  // Starts again with the same data folder and port. False if it did not come up.
  bool start();

 private:
  testsupport::ServerProcess process_;
  std::string dataDir_;
};

}  // namespace backendtest
