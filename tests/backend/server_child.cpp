/*
 * Runs a quiet server process for tests, remembers its data folder, and turns a failed restart
 * from an exception into a printed message and a false result.
 */
#include "server_child.h"

#include <iostream>
#include <stdexcept>

namespace backendtest {

namespace {

testsupport::ServerProcess::Options quiet(std::vector<std::string> args) {
  args.push_back("--quiet");
  testsupport::ServerProcess::Options options;
  options.args = std::move(args);
  return options;
}

}  // namespace

ServerChild::ServerChild(std::vector<std::string> extraArgs)
    : process_(quiet(std::move(extraArgs))), dataDir_(process_.dataDir().string()) {}

void ServerChild::stop(bool hard) {
  if (hard)
    process_.kill9();
  else
    process_.stop();
}

bool ServerChild::start() {
  // A server that is already running counts as success and is left alone.
  if (running()) return true;
  try {
    process_.start(true);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "ServerChild: " << e.what() << "\n";
    return false;
  }
}

}  // namespace backendtest
