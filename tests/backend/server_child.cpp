#include "server_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace backendtest {

ServerChild::ServerChild(std::vector<std::string> extraArgs) : extra_(std::move(extraArgs)) {
  char tmpl[] = "/tmp/dominoes-backend-server-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
  dataDir_ = tmpl;
  if (!spawn(0)) throw std::runtime_error("dominoes-server did not start");
}

ServerChild::~ServerChild() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

bool ServerChild::spawn(int port) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {DOMINOES_SERVER_PATH,
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--data",
                                   dataDir_,
                                   "--quiet"};
  args.insert(args.end(), extra_.begin(), extra_.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return false;
  }
  pid_ = pid;
  out_ = pipefd[0];
  // Read the start-up line, with a deadline.
  static const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    std::smatch m;
    if (std::regex_search(seen, m, listening)) {
      port_ = std::stoi(m[1]);
      return true;
    }
  }
  std::cerr << "ServerChild: no start-up line; output was: " << seen << "\n";
  stop(true);
  return false;
}

void ServerChild::stop(bool hard) {
  if (pid_ <= 0) return;
  ::kill(pid_, hard ? SIGKILL : SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);
  }
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool ServerChild::start() {
  if (pid_ > 0) return true;
  // The old socket may linger for a moment; try again until a deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!spawn(port_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

}  // namespace backendtest
