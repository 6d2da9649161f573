#pragma once
// A small HTTP/1.1 server on loopback for tests that need a stand-in of some
// service (or a peer for an HTTP client): one request a connection, answered
// by the test's function. Also the made-up sign-in and player nodes that
// several stand-ins answer alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct LoopbackRequest {
  std::string method, path, body;  // path without the query
  std::string target;              // path and query, as sent
  std::string head;                // request line and headers
  // By lower-case name, the value without leading spaces; of a repeated
  // header, the last.
  std::map<std::string, std::string> headers;
};

struct LoopbackReply {
  enum class Mode {
    Answer,  // send the status, headers and body
    Stream,  // send the status and headers, then each piece `next` gives, then close
    Hold,    // never answer; keep the connection until the client or the server goes
    HangUp,  // close the connection without a word
  };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Answer;
  // Stream: the next piece of the body, waited for as long as it takes;
  // nullopt ends the answer. It must return once the test is done with the
  // server, or the server's destructor waits for it.
  std::function<std::optional<std::string>()> next;
};

class LoopbackHttp {
 public:
  using Serve = std::function<LoopbackReply(const LoopbackRequest&)>;

  explicit LoopbackHttp(Serve serve, int backlog = 64) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackHttp() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      // Clients that keep a connection open (or never send) must not hold the test up.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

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

  // The header lines of `head` (after the request line).
  static std::map<std::string, std::string> headerLines(const std::string& head) {
    std::map<std::string, std::string> out;
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string line =
          head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
      if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out[lower(line.substr(0, colon))] = std::move(value);
      }
      pos = next;
    }
    return out;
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
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    LoopbackRequest r;
    r.head = in.substr(0, headEnd);
    r.headers = headerLines(r.head);
    std::size_t length = 0;
    if (auto h = r.headers.find("content-length"); h != r.headers.end())
      length = std::stoul(h->second);
    r.body = in.substr(headEnd + 4);
    while (r.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.path = r.target.substr(0, r.target.find('?'));
    const LoopbackReply a = serve_(r);
    if (a.mode == LoopbackReply::Mode::HangUp) return;
    if (a.mode == LoopbackReply::Mode::Hold) {
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    if (a.mode == LoopbackReply::Mode::Stream) {
      sendAll(c, out + "Connection: close\r\n\r\n");
      if (a.next)
        while (auto piece = a.next()) sendAll(c, *piece);
      return;
    }
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(c, out + a.body);
  }

  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> workers_;
};

// The answers a stand-in of the game's backend gives alike: anonymous sign-up,
// token refresh and account lookup with made-up tokens for `uid`, and every
// player's node "Users"/<uid> with a name and a built-in picture. nullopt for
// any other request. `tokens` counts the tokens handed out.
inline std::optional<std::string> fakeBackendAnswer(const LoopbackRequest& r, const char* uid,
                                                    std::atomic<int>& tokens) {
  auto token = [&] { return "token-" + std::to_string(++tokens); };
  if (r.path == "/v1/accounts:signUp")
    return nlohmann::json{{"kind", "identitytoolkit#SignupNewUserResponse"},
                          {"idToken", token()},
                          {"refreshToken", "refresh-1"},
                          {"localId", uid},
                          {"expiresIn", "3600"}}
        .dump();
  if (r.path == "/v1/token")
    return nlohmann::json{{"id_token", token()},
                          {"refresh_token", "refresh-1"},
                          {"user_id", uid},
                          {"expires_in", "3600"},
                          {"token_type", "Bearer"}}
        .dump();
  if (r.path == "/v1/accounts:lookup")
    return nlohmann::json{{"users", {{{"localId", uid}}}}}.dump();
  if (r.path.rfind("/db/Users/", 0) == 0 && r.method == "GET") {
    const std::string node = r.path.substr(10, r.path.find(".json") - 10);
    return nlohmann::json{{"nickname", "Игрок " + node.substr(0, 5)},
                          {"photo", "Spr_profile_" + std::to_string(2 + node.size() % 5)}}
        .dump();
  }
  return std::nullopt;
}

}  // namespace testsupport
