#pragma once
// A stand-in picture storage on loopback for the loader's tests: each path
// answers with a fixed body (or a status, or a redirect, or never at all).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace picture_test {

class LoopbackStorage {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // a redirect's target
    bool silent = false;   // accept, read, never answer
  };
  static Answer body(std::string b, int status = 200) { return {status, std::move(b), "", false}; }
  static Answer redirect(std::string to) { return {302, "", std::move(to), false}; }
  static Answer never() { return {200, "", "", true}; }

  LoopbackStorage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackStorage() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      cv_.notify_all();
      // Clients that keep a connection open (or never send) must not hold the test up.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }
  int requests() const { return requests_; }

 private:
  void acceptLoop() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(m_);
      if (stopping_) {
        ::close(c);
        return;
      }
      open_.insert(c);
      workers_.emplace_back([this, c] {
        serve(c);
        std::lock_guard lock(m_);
        open_.erase(c);
        ::close(c);
      });
    }
  }
  static void sendAll(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void serve(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    const std::size_t sp = in.find(' ');
    std::string path = in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1);
    path = path.substr(0, path.find('?'));
    Answer a;
    {
      std::lock_guard lock(m_);
      auto it = answers_.find(path);
      if (it != answers_.end())
        a = it->second;
      else
        a.status = 404;
    }
    if (a.silent) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_; });
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(a.status) +
                         " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                         "\r\nConnection: close\r\n";
      if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
      sendAll(c, head + "\r\n" + a.body);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Answer> answers_;
  std::set<int> open_;
  std::atomic<int> requests_{0};
};

}  // namespace picture_test
