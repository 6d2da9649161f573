#pragma once
// A stand-in for the game's server on loopback for the online screens' tests:
// anonymous sign-in and token refresh with made-up tokens, "null" for every
// database read, and the cloud functions answered by the test's own handler.
// Every function call is recorded with its body.
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <vector>

#include "../support/loopback_http.h"

namespace online_test {

class RoomStandIn {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    bool silent = false;  // read the request, never answer
  };
  struct Call {
    std::string function;
    std::string body;  // as sent
    nlohmann::ordered_json json() const {
      return nlohmann::ordered_json::parse(body, nullptr, false);
    }
  };
  using Handler = std::function<Answer(const std::string& function, const nlohmann::json& body)>;
  static constexpr const char* kUid = "uidMe";

  std::string base() const { return http_.base(); }
  // Waits for a call in progress, so that nothing the old handler points to
  // is used once this returns.
  void setHandler(Handler h) {
    std::unique_lock calling(calling_);
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::vector<Call> calls(const std::string& function) const {
    std::vector<Call> out;
    for (const Call& c : calls())
      if (c.function == function) out.push_back(c);
    return out;
  }
  int tokensIssued() const { return tokens_; }

 private:
  testsupport::LoopbackReply answer(const testsupport::LoopbackRequest& r) {
    testsupport::LoopbackReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = "null";
    if (auto fake = testsupport::fakeBackendAnswer(r, kUid, tokens_)) {
      reply.body = *fake;
    } else if (r.path.rfind("/functions/", 0) == 0) {
      const std::string fn = r.path.substr(11);
      std::shared_lock calling(calling_);
      Handler h;
      {
        std::lock_guard lock(m_);
        calls_.push_back({fn, r.body});
        h = handler_;
      }
      const Answer a = h ? h(fn, nlohmann::json::parse(r.body, nullptr, false)) : Answer{};
      reply.status = a.status;
      reply.body = a.body;
      if (a.silent) reply.mode = testsupport::LoopbackReply::Mode::Hold;
    }
    return reply;
  }

  mutable std::mutex m_;
  std::shared_mutex calling_;  // held by calls while the handler runs
  std::vector<Call> calls_;
  Handler handler_;
  std::atomic<int> tokens_{0};
  // Last, so its threads stop before what they use goes.
  testsupport::LoopbackHttp http_{
      [this](const testsupport::LoopbackRequest& r) { return answer(r); }};
};

}  // namespace online_test
