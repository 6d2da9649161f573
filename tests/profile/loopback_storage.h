#pragma once
// A stand-in picture storage on loopback for the loader's tests: each path
// answers with a fixed body (or a status, or a redirect, or never at all).
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "../support/loopback_http.h"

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

  std::string base() const { return http_.base(); }
  int port() const { return http_.port(); }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }
  int requests() const { return requests_; }

 private:
  testsupport::LoopbackReply answer(const testsupport::LoopbackRequest& r) {
    ++requests_;
    Answer a;
    {
      std::lock_guard lock(m_);
      auto it = answers_.find(r.path);
      if (it != answers_.end())
        a = it->second;
      else
        a.status = 404;
    }
    testsupport::LoopbackReply reply;
    reply.status = a.status;
    reply.body = a.body;
    if (!a.location.empty()) reply.headers = {{"Location", a.location}};
    if (a.silent) reply.mode = testsupport::LoopbackReply::Mode::Hold;
    return reply;
  }

  std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::atomic<int> requests_{0};
  // Last, so its threads stop before what they use goes.
  testsupport::LoopbackHttp http_{
      [this](const testsupport::LoopbackRequest& r) { return answer(r); }, 16};
};

}  // namespace picture_test
