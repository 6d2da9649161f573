#include "haproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace testsupport {

namespace {

// The first of the usual places with a file this user may execute, or empty when there is none.
std::string haproxyBinary() {
  for (const char* p : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// True when something accepts a TCP connection on the port; the connection is closed at once and
// nothing is sent.
bool connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Asks haproxy's stats page (on its own port) how many servers are up.
int serversUp(int statsPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(statsPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each read waits at most a second, so a stats page that stays silent cannot hold up the
  // caller's own deadline.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  // With HTTP/1.0 the connection closes after the answer, and that is what ends the read loop
  // below.
  std::string req = "GET /stats;csv HTTP/1.0\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  int up = 0;
  std::istringstream lines(out);
  // A row starts with the section's name and the server's, so this counts s1, s2 and so on in the
  // section "servers" and skips its BACKEND total. The configuration has to keep both names.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("servers,s", 0) == 0 && line.find(",UP,") != std::string::npos) ++up;
  return up;
}

}  // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the number is not reserved and should be used soon.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Also the text of the exception when the constructor finds no binary.
std::string haproxyUnavailable() {
  return haproxyBinary().empty() ? "haproxy is not installed (scripts/install-deps installs it)"
                                 : std::string();
}

HaproxyProcess::HaproxyProcess(const std::vector<int>& serverPorts, int listenPort,
                               const std::string& source) {
  std::string bin = haproxyBinary();
  if (bin.empty()) throw std::runtime_error(haproxyUnavailable());
  std::ifstream in(DOMINOES_HAPROXY_EXAMPLE);
  if (!in) throw std::runtime_error("cannot read " + std::string(DOMINOES_HAPROXY_EXAMPLE));
  port_ = listenPort > 0 ? listenPort : freeLoopbackPort();
  int statsPort = freeLoopbackPort();
  std::ostringstream cfg;
  bool serversWritten = false;
  for (std::string line; std::getline(in, line);) {
    std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.rfind("bind ", 0) == 0) {
      cfg << "    bind 127.0.0.1:" << port_ << "\n";
    } else if (trimmed.rfind("server ", 0) == 0) {
      if (serversWritten) continue;
      serversWritten = true;
      if (!source.empty()) cfg << "    source " << source << "\n";
      for (std::size_t i = 0; i < serverPorts.size(); ++i)
        cfg << "    server s" << i + 1 << " 127.0.0.1:" << serverPorts[i] << " check\n";
    } else if (trimmed.rfind("http-request deny", 0) == 0 &&
               trimmed.find("/healthz") != std::string::npos) {
      continue;  // the suites ask the admin routes through the balancer too
    } else if (trimmed.rfind("fd-hard-limit", 0) == 0) {
      continue;  // the test process's own limit applies
    } else if (trimmed.rfind("maxconn ", 0) == 0) {
      // Two descriptors per connection, within this process's limit.
      rlimit r{};
      getrlimit(RLIMIT_NOFILE, &r);
      cfg << "    maxconn " << std::max<long>(256, static_cast<long>(r.rlim_max) / 2 - 100) << "\n";
    } else {
      cfg << line << "\n";
    }
  }
  cfg << "\nlisten stats\n    bind 127.0.0.1:" << statsPort
      << "\n    stats enable\n    stats uri /stats\n";
  config_ = cfg.str();
  std::string tmpl = (std::filesystem::temp_directory_path() / "dominoes-haproxy-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::ofstream(dir_ / "haproxy.cfg") << config_;

  std::string cfgPath = (dir_ / "haproxy.cfg").string();
  std::vector<std::string> args{bin, "-db", "-q", "-f", cfgPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string log = (dir_ / "haproxy.log").string();
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start haproxy: " + std::string(std::strerror(rc)));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(connects(port_) && serversUp(statsPort) == static_cast<int>(serverPorts.size()))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream l(log);
      std::stringstream ss;
      ss << l.rdbuf();
      end();
      throw std::runtime_error("haproxy exited: " + ss.str());
    }
    if (std::chrono::steady_clock::now() > until) {
      // No destructor runs for an object whose constructor throws: the
      // process and its folder go now, or they outlive the test.
      end();
      throw std::runtime_error("haproxy did not see every server up");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HaproxyProcess::~HaproxyProcess() {
  end();
}

void HaproxyProcess::end() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 200 waits of 10 ms give haproxy about 2 s to stop on its own.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means still running. If the loop has reaped the child, this call fails with -1 and
    // nothing is killed.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
  std::error_code ec;
  // The form with an error code does not throw, which matters in a destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

}  // namespace testsupport
