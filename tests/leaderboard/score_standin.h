#pragma once
// A loopback stand-in for the game's server in the leaderboard tests:
// anonymous sign-in with made-up tokens, players' nodes with built-in
// pictures, and every other request (the score service, the cloud functions)
// answered by the test's handler. Every request is recorded.
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/loopback_http.h"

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

  std::string base() const { return http_.base(); }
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
  testsupport::LoopbackReply answer(const testsupport::LoopbackRequest& r) {
    testsupport::LoopbackReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    const bool signIn = r.path.rfind("/v1/", 0) == 0;
    if (auto fake = testsupport::fakeBackendAnswer(r, kUid, tokens_)) {
      reply.body = *fake;
    } else if (r.path.rfind("/db/", 0) == 0) {
      reply.body = "null";
    } else {
      Handler h;
      {
        std::lock_guard lock(m_);
        h = handler_;
      }
      const Answer a =
          h ? h(r.path, nlohmann::json::parse(r.body, nullptr, false)) : Answer{404, "{}", false};
      reply.status = a.status;
      reply.body = a.body;
      if (a.hangUp) reply.mode = testsupport::LoopbackReply::Mode::HangUp;
    }
    if (!signIn) {
      std::lock_guard lock(m_);
      calls_.push_back({r.method, r.path, r.body});
    }
    return reply;
  }

  mutable std::mutex m_;
  std::vector<Call> calls_;
  Handler handler_;
  std::atomic<int> tokens_{0};
  // Last, so its threads stop before what they use goes.
  testsupport::LoopbackHttp http_{
      [this](const testsupport::LoopbackRequest& r) { return answer(r); }};
};

}  // namespace leaderboard_test
