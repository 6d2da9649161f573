#pragma once
// A loopback stand-in for the game's server in the leaderboard tests:
// anonymous sign-in with made-up tokens, players' nodes with built-in
// pictures, and every other request (the score service, the cloud functions)
// answered by the test's handler. Every request is recorded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace leaderboard_test {

class ScoreStandIn {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    bool hangUp = false;  // close without answering
  };
  struct Call {
    std::string method, path, body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  };
  using Handler = std::function<Answer(const std::string& path, const nlohmann::json& body)>;
  static constexpr const char* kUid = "uidMe";

  ScoreStandIn() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ScoreStandIn() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setHandler(Handler h) {
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  // The recorded requests whose path ends with SUFFIX.
  std::vector<Call> calls(const std::string& suffix) const {
    std::vector<Call> out;
    for (const Call& c : calls())
      if (c.path.size() >= suffix.size() &&
          c.path.compare(c.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(c);
    return out;
  }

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

  static std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  void serve(int c) {
    std::string in;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, headEnd);
    std::size_t length = 0;
    const std::string lh = lower(head);
    if (auto p = lh.find("content-length:"); p != std::string::npos)
      length = std::stoul(lh.substr(p + 15));
    std::string body = in.substr(headEnd + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      body.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));
    Answer a{200, "null", false};
    bool record = true;
    if (path == "/v1/accounts:signUp") {
      a.body = nlohmann::json{
          {"idToken", token()},
          {"refreshToken", "refresh-1"},
          {"localId", kUid},
          {"expiresIn",
           "3600"}}.dump();
      record = false;
    } else if (path == "/v1/token") {
      a.body = nlohmann::json{{"id_token", token()},
                              {"refresh_token", "refresh-1"},
                              {"user_id", kUid},
                              {"expires_in", "3600"},
                              {"token_type", "Bearer"}}
                   .dump();
      record = false;
    } else if (path == "/v1/accounts:lookup") {
      a.body = nlohmann::json{{"users", {{{"localId", kUid}}}}}.dump();
      record = false;
    } else if (path.rfind("/db/", 0) == 0) {
      if (path.rfind("/db/Users/", 0) == 0 && method == "GET") {
        const std::string uid = path.substr(10, path.find(".json") - 10);
        a.body = nlohmann::json{{"nickname", "Игрок " + uid.substr(0, 5)},
                                {"photo", "Spr_profile_" + std::to_string(2 + uid.size() % 5)}}
                     .dump();
      }
    } else {
      Handler h;
      {
        std::lock_guard lock(m_);
        h = handler_;
      }
      a = h ? h(path, nlohmann::json::parse(body, nullptr, false)) : Answer{404, "{}", false};
    }
    if (record) {
      std::lock_guard lock(m_);
      calls_.push_back({method, path, body});
    }
    if (a.hangUp) return;
    const std::string out = "HTTP/1.1 " + std::to_string(a.status) +
                            " X\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(a.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + a.body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  std::string token() { return "token-" + std::to_string(++tokens_); }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex m_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::vector<Call> calls_;
  Handler handler_;
  std::atomic<int> tokens_{0};
};

}  // namespace leaderboard_test
