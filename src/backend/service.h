#pragma once
// The backend behind the Firebase_* functions: one per run, polled by the
// frame loop. It owns its own HTTP client, so its inner traffic never reaches
// the entities; only result records (and cloud-function answers) do.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/event_stream.h"
#include "backend/service_config.h"
#include "engine/async.h"
#include "engine/io/http.h"

namespace backend {

// The protected map file that keeps the account ("uid", "refreshToken").
inline constexpr const char* kAccountFile = "Firebase_account.dat";

class Service : public engine::FramePoller {
 public:
  using Clock = std::chrono::steady_clock;

  // The run's backend, created with the endpoints of loadEndpoints() on first use.
  static Service& instance();

  explicit Service(Endpoints endpoints);
  ~Service() override;

  void poll(engine::AsyncQueue& queue) override;
  // Waits up to timeoutMs for network activity (tools and tests without a frame loop).
  void wait(int timeoutMs);

  // Forgets everything held in memory (account, tokens, listeners, pending
  // requests) and takes new endpoints, as if the game had been restarted.
  void restart(Endpoints endpoints);
  const Endpoints& endpoints() const { return endpoints_; }

  // --- authentication ---
  void signInAnonymously();
  bool signedIn() const { return signedIn_; }
  // Signed in, and the last request that ended got an answer from the server
  // (any HTTP status): false once the server stopped answering.
  bool answering() const { return signedIn_ && lastAnswered_; }
  // A sign-up or token refresh is on its way.
  bool signingIn() const { return signingIn_; }
  std::string userInfo() const;
  int getIdToken();
  const std::string& storedToken() const { return storedToken_; }
  void setStoredToken(std::string t) { storedToken_ = std::move(t); }
  // Makes the held id token count as expired (and replaces its text), so the
  // next use must refresh it first.
  void expireIdToken(std::string replacement = {});

  // --- database ---
  int nodeSet(const std::string& ref, const std::string& jsonText, const char* event);
  int stringSet(const std::string& ref, const std::string& text);
  int timestampSet(const std::string& ref);
  int nodeReadOnce(const std::string& ref, const char* event);
  int referenceExists(const std::string& ref);
  void referenceDelete(const std::string& ref);
  int listen(const std::string& ref);
  void removeListener(int handle);

  // --- storage and functions ---
  int storageUpload(const std::string& file, const std::string& remotePath);
  int storageGetUrl(const std::string& remotePath);
  int functionsCall(const std::string& address, const std::string& body);

  // The database address of a reference ("" when REF is not a valid reference).
  std::string nodeUrl(const std::string& ref, const std::string& query = "") const;

 private:
  struct Listener;
  using HttpDone = std::function<void(const engine::AsyncEvent&)>;

  int send(engine::HttpRequest request, HttpDone done, HttpDone piece = nullptr);
  // Runs FN with a usable id token (or "" when none can be had).
  void withToken(std::function<void(const std::string&)> fn);
  void signUp();
  void refresh();
  void tokenArrived(const std::string& idToken, const std::string& refreshToken,
                    const std::string& uid, const std::string& expiresIn);
  void signInFailed(bool accountRejected);
  void flushWaiting();
  bool tokenFresh() const;
  // A database request answered with a result record; retried once with a new
  // token if the token was refused.
  void dbRequest(int handle, std::string method, std::string ref, std::string query,
                 std::string body,
                 std::function<void(const engine::AsyncEvent&, nlohmann::json&)> fill,
                 const char* event, bool retried = false);
  void post(nlohmann::json record, engine::AsyncStatus status = engine::AsyncStatus::Complete,
            int httpStatus = 0, std::map<std::string, std::string> headers = {});
  // A failure record; HEADERS are the refusing answer's (its Retry-After, say).
  void fail(int handle, const char* event, const std::string& ref, const std::string& error,
            int httpStatus = 0, std::map<std::string, std::string> headers = {});
  void connect(Listener& l);
  void scheduleReconnect(Listener& l);
  void onStreamPiece(int handle, const engine::AsyncEvent& e);
  void onStreamEnd(int handle, const engine::AsyncEvent& e);

  Endpoints endpoints_;
  std::unique_ptr<engine::HttpClient> http_;
  std::map<int, std::pair<HttpDone, HttpDone>> transfers_;  // inner request -> (done, piece)
  std::vector<engine::AsyncEvent> outbox_;                  // waits for the next poll

  // Account and tokens.
  std::string uid_, refreshToken_, idToken_;
  Clock::time_point refreshDue_{};  // refresh the id token from here on
  Clock::time_point hardExpiry_{};  // the id token is refused from here on
  bool signedIn_ = false;
  bool lastAnswered_ = false;
  bool signingIn_ = false;  // a sign-up or refresh is on its way
  int signInAttempts_ = 0;
  Clock::time_point nextSignInTry_{};
  bool retrySignIn_ = false;
  std::string storedToken_;
  std::vector<std::function<void(const std::string&)>> waiting_;

  std::map<int, std::unique_ptr<Listener>> listeners_;
};

// The path segments of a reference; nullopt when REF is not a reference.
// Segments holding "/" are split there; empty segments are dropped.
std::optional<std::vector<std::string>> refSegments(const std::string& ref);

}  // namespace backend
