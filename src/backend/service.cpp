/*
 * Signs in anonymously to Firebase, reads, writes and watches database nodes, and handles storage
 * and cloud-function calls, all over HTTP. Database and storage calls draw a handle, get an id
 * token through withToken and start a request with send, which files its callbacks in transfers_.
 * Nothing moves on without poll: it runs those callbacks, retries sign-in, renews the token,
 * reopens due streams and hands over the outbox last. Callbacks can run long after the call that
 * made them, so they carry handles and copies and look listeners up again. The shared state has no
 * locks, so calls and poll belong on one thread.
 */
#include "backend/service.h"

#include <algorithm>
#include <random>

#include "codec/codec.h"
#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "log/log.h"

namespace backend {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr long kRequestTimeoutMs = 30000;
// Long enough that one lost keep-alive does not end a healthy stream.
constexpr long kStreamIdleMs = 75000;  // keep-alives come every 30 s

std::chrono::milliseconds backoff(int attempts, std::chrono::milliseconds cap) {
  // Doubles from 250 ms: attempt 0 gives 250 ms, attempt 3 gives 2 s. The exponent stops at 8 (64
  // s), so a high count cannot overflow the shift.
  auto base = 250ms * (1LL << std::min(attempts, 8));
  auto d = std::min<std::chrono::milliseconds>(base, cap);
  // A little spread so that many clients do not come back in step.
  unsigned char r = static_cast<unsigned char>(codec::randomBytes(1)[0]);
  // r % 41 is 0 to 40, so the factor is 80 to 120 percent. The spread comes after the cap: a 10 s
  // cap can yield up to 12 s.
  return d * (80 + r % 41) / 100;
}

std::string errorText(const engine::AsyncEvent& e) {
  if (e.status == engine::AsyncStatus::Failed) return e.body.empty() ? "no answer" : e.body;
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object, so
  // the HTTP status becomes the text.
  auto j = json::parse(e.body, nullptr, false);
  if (j.is_object() && j.contains("error")) {
    const json& err = j["error"];
    // The database sends the error as a plain string, the sign-in service as an object with a
    // message.
    if (err.is_string()) return err.get<std::string>();
    if (err.is_object() && err.contains("message") && err["message"].is_string())
      return err["message"].get<std::string>();
  }
  return "HTTP " + std::to_string(e.httpStatus);
}

// Goes by the leading bytes, so the file's name or extension plays no part.
std::string sniffPicture(const std::string& bytes) {
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return "image/png";
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
    return "image/jpeg";
  return "application/octet-stream";
}

// Gives "" for a missing key and for values that are neither string nor number. Numbers become
// their digits, so 3600 and "3600" read the same.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

}  // namespace

// A reference is a JSON object keyed "0", "1" and so on: {"0":"rooms/7","1":12} gives rooms, 7,
// 12. An empty object gives no segments, which is the database root.
std::optional<std::vector<std::string>> refSegments(const std::string& ref) {
  auto j = json::parse(ref, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  std::vector<std::string> out;
  // Counting up keeps the order, since the object's own keys sort as text with "10" before "2". A
  // gap in the numbers makes the reference invalid.
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto it = j.find(std::to_string(i));
    if (it == j.end()) return std::nullopt;
    std::string seg;
    if (it->is_string())
      seg = it->get<std::string>();
    else if (it->is_number_integer())
      seg = it->dump();
    else
      return std::nullopt;
    std::size_t start = 0;
    // For "a/b" start goes 0, 2, 4 and stops past the size of 3. Doubled or outer slashes give end
    // == start and add nothing.
    while (start <= seg.size()) {
      std::size_t end = seg.find('/', start);
      if (end == std::string::npos) end = seg.size();
      if (end > start) out.push_back(seg.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

// One watched node. It stays in listeners_ across reconnects until it is removed, cancelled by the
// server or refused for good.
struct Service::Listener {
  int handle = engine::kNone;
  std::string ref;
  // kNone while no stream is open; connect relies on this to avoid opening a second one.
  int httpId = engine::kNone;
  bool connecting = false;  // waiting for a token before opening the stream
  StreamParser parser;
  // Local copy of the whole node. Stream events change parts of it, and each record sends it
  // complete.
  json value;
  // Grows with each scheduled reconnect and returns to 0 once an event has been applied.
  int attempts = 0;
  std::optional<Clock::time_point> reconnectAt;
  std::string errorBody;
  bool refused = false;  // the last attempt was refused; once more with a new token
};

Service& Service::instance() {
  static Service service(loadEndpoints());
  return service;
}

Service::Service(Endpoints endpoints)
    : endpoints_(std::move(endpoints)), http_(std::make_unique<engine::HttpClient>()) {}

// Defined here because destroying listeners_ needs the complete Listener type, which the header
// only declares.
Service::~Service() = default;

// The account file is left on disk, so the next signInAnonymously can pick up the same account.
void Service::restart(Endpoints endpoints) {
  listeners_.clear();
  transfers_.clear();
  http_ = std::make_unique<engine::HttpClient>();
  outbox_.clear();
  waiting_.clear();
  uid_.clear();
  refreshToken_.clear();
  idToken_.clear();
  storedToken_.clear();
  refreshDue_ = hardExpiry_ = Clock::time_point{};
  signedIn_ = signingIn_ = retrySignIn_ = lastAnswered_ = false;
  signInAttempts_ = 0;
  endpoints_ = std::move(endpoints);
}

// ---------------------------------------------------------------- plumbing

int Service::send(engine::HttpRequest request, HttpDone done, HttpDone piece) {
  int id = http_->request(std::move(request));
  // Callbacks are looked up only in poll, so filing them after the request has started is early
  // enough.
  transfers_[id] = {std::move(done), std::move(piece)};
  return id;
}

void Service::post(json record, engine::AsyncStatus status, int httpStatus,
                   std::map<std::string, std::string> headers) {
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Backend;
  // The record's Id becomes the event's id, which removeListener later uses to find a listener's
  // unsent records.
  e.id = record.value("Id", engine::kNone);
  e.status = status;
  e.httpStatus = httpStatus;
  e.headers = std::move(headers);
  // Has to come before the record is moved into data below.
  if (record.contains("value") && record["value"].is_string()) e.body = record["value"];
  e.data = std::move(record);
  outbox_.push_back(std::move(e));
}

// An httpStatus of 0 marks a failure found without an HTTP answer, such as a bad reference or a
// missing file.
void Service::fail(int handle, const char* event, const std::string& ref, const std::string& error,
                   int httpStatus, std::map<std::string, std::string> headers) {
  logging::error("Firebase", std::string() + event + " failed: " + error);
  post({{"type", "Firebase"},
        {"event", event},
        {"Id", handle},
        {"ref", ref},
        {"value", ""},
        {"error", error}},
       engine::AsyncStatus::Failed, httpStatus, std::move(headers));
}

void Service::poll(engine::AsyncQueue& queue) {
  engine::AsyncQueue inner;
  http_->poll(inner);
  for (auto& e : inner.take()) {
    auto it = transfers_.find(e.id);
    // A handler earlier in this batch may have dropped the transfer, for example through
    // removeListener; its remaining events are then ignored.
    if (it == transfers_.end()) continue;
    if (e.status == engine::AsyncStatus::Progress) {
      lastAnswered_ = true;  // a streamed piece is the server talking
      if (it->second.second) {
        HttpDone piece = it->second.second;  // a copy: the handler may remove the transfer
        piece(e);
      }
      continue;
    }
    // Taken out and erased before the call, so the handler can start new requests or change
    // transfers_ freely.
    HttpDone done = std::move(it->second.first);
    transfers_.erase(it);
    // Any HTTP status counts as an answer, even an error; 0 means none came.
    lastAnswered_ = e.httpStatus != 0;
    if (done) done(e);
  }

  auto now = Clock::now();
  // The flag is cleared first because the attempt sets it again if it fails. A refresh token still
  // held means the account is kept; without one a new account is made.
  if (retrySignIn_ && now >= nextSignInTry_) {
    retrySignIn_ = false;
    if (!refreshToken_.empty())
      refresh();
    else
      signUp();
  }
  // Renews ahead of need. The three flags keep a second sign-in request from starting beside one
  // that is running or scheduled.
  if (signedIn_ && !signingIn_ && !retrySignIn_ && now >= refreshDue_) refresh();

  // Handles are gathered first and looked up again below, so connect may change listeners_ without
  // upsetting a running loop.
  std::vector<int> due;
  for (auto& [h, l] : listeners_)
    if (l->reconnectAt && now >= *l->reconnectAt) due.push_back(h);
  for (int h : due) {
    auto it = listeners_.find(h);
    if (it != listeners_.end()) connect(*it->second);
  }

  // Comes last so that records made by the handlers and retries above go out in this same poll.
  for (auto& e : outbox_) queue.post(std::move(e));
  outbox_.clear();
}

void Service::wait(int timeoutMs) {
  // Records are ready for the next poll, so waiting for the network would only delay them.
  if (!outbox_.empty()) return;
  http_->wait(timeoutMs);
}

// ---------------------------------------------------------------- sign-in

std::string Service::userInfo() const {
  if (!signedIn_) return "{}";
  return json{{"uid", uid_}, {"isAnonymous", true}}.dump();
}

// Tests refreshDue_, not hardExpiry_: between the two the token still works, but withToken tries
// to renew it first.
bool Service::tokenFresh() const {
  return signedIn_ && !idToken_.empty() && Clock::now() < refreshDue_;
}

void Service::signInAnonymously() {
  // A scheduled retry counts as a sign-in under way, so repeated calls do not cut its delay short.
  if (signedIn_ || signingIn_ || retrySignIn_) return;
  if (refreshToken_.empty()) {
    if (auto account = engine::readProtectedMap(kAccountFile)) {
      uid_ = text(*account, "uid");
      refreshToken_ = text(*account, "refreshToken");
    }
  }
  // A saved account is resumed by refreshing its token, which keeps the uid; otherwise a new
  // account is created.
  if (!uid_.empty() && !refreshToken_.empty())
    refresh();
  else
    signUp();
}

void Service::signUp() {
  // Set before sending, so that withToken queues its callers instead of starting another request.
  signingIn_ = true;
  engine::HttpRequest r;
  r.method = "POST";
  r.url = endpoints_.auth + "/v1/accounts:signUp?key=" + codec::percentEncode(endpoints_.apiKey);
  r.headers = {{"Content-Type", "application/json"}};
  // Asks for an id token and a refresh token in the answer.
  r.body = R"({"returnSecureToken":true})";
  r.timeoutMs = kRequestTimeoutMs;
  send(std::move(r), [this](const engine::AsyncEvent& e) {
    auto j = json::parse(e.body, nullptr, false);
    // A 200 that lacks one of the three fields is treated as a failure and tried again later.
    if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200 && j.is_object() &&
        !text(j, "idToken").empty() && !text(j, "refreshToken").empty() &&
        !text(j, "localId").empty()) {
      tokenArrived(text(j, "idToken"), text(j, "refreshToken"), text(j, "localId"),
                   text(j, "expiresIn"));
    } else {
      logging::error("Firebase", std::string("anonymous sign-in failed: ") + errorText(e));
      signInFailed(false);
    }
  });
}

void Service::refresh() {
  signingIn_ = true;
  engine::HttpRequest r;
  r.method = "POST";
  r.url = endpoints_.token + "/v1/token?key=" + codec::percentEncode(endpoints_.apiKey);
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "grant_type=refresh_token&refresh_token=" + codec::percentEncode(refreshToken_);
  r.timeoutMs = kRequestTimeoutMs;
  send(std::move(r), [this](const engine::AsyncEvent& e) {
    auto j = json::parse(e.body, nullptr, false);
    // Only id_token is required; tokenArrived keeps the held refresh token and uid when the answer
    // leaves them empty.
    if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200 && j.is_object() &&
        !text(j, "id_token").empty()) {
      tokenArrived(text(j, "id_token"), text(j, "refresh_token"), text(j, "user_id"),
                   text(j, "expires_in"));
      return;
    }
    std::string why = errorText(e);
    logging::error("Firebase", std::string("token refresh failed: ") + why);
    // The server no longer knows the account: start a new one.
    bool rejected = e.status == engine::AsyncStatus::Complete && e.httpStatus >= 400 &&
                    e.httpStatus < 500 &&
                    (why.find("REFRESH_TOKEN") != std::string::npos ||
                     why.find("USER_NOT_FOUND") != std::string::npos ||
                     why.find("USER_DISABLED") != std::string::npos ||
                     why.find("TOKEN_EXPIRED") != std::string::npos);
    // Rejection needs both a 4xx status and one of these texts. A timeout or a 503 keeps the
    // account and is retried.
    signInFailed(rejected);
  });
}

void Service::tokenArrived(const std::string& idToken, const std::string& refreshToken,
                           const std::string& uid, const std::string& expiresIn) {
  if (!uid.empty()) {
    if (signedIn_ && uid != uid_) logging::info("Firebase", "signed in with a new account");
    uid_ = uid;
  }
  idToken_ = idToken;
  // Compared before the next line overwrites the old token.
  bool changed = !refreshToken.empty() && refreshToken != refreshToken_;
  if (!refreshToken.empty()) refreshToken_ = refreshToken;
  // atol gives 0 for empty or non-numeric text, which then falls back to one hour.
  long life = std::atol(expiresIn.c_str());
  if (life <= 0) life = 3600;
  auto now = Clock::now();
  hardExpiry_ = now + std::chrono::seconds(life);
  // Refresh well before the end: 5 minutes early, or halfway for short lives.
  refreshDue_ = now + std::chrono::seconds(std::max(life - 300, life / 2));
  bool first = !signedIn_;
  signedIn_ = true;
  signingIn_ = false;
  signInAttempts_ = 0;
  if (first || changed) {
    // The file is compared first and written only when it differs. A missing file reads as an
    // empty object and so gets written.
    json account = engine::readProtectedMap(kAccountFile).value_or(json::object());
    if (text(account, "uid") != uid_ || text(account, "refreshToken") != refreshToken_) {
      if (!engine::writeProtectedMap(kAccountFile,
                                     {{"uid", uid_}, {"refreshToken", refreshToken_}}))
        logging::error("Firebase", "the account could not be saved");
    }
  }
  // Runs after the fields above are set, because the queued callbacks receive the new idToken_.
  flushWaiting();
}

// Ends a failed sign-up or refresh. A rejected account is forgotten in memory and on disk; any
// other failure keeps it for the next try.
void Service::signInFailed(bool accountRejected) {
  signingIn_ = false;
  if (accountRejected) {
    uid_.clear();
    refreshToken_.clear();
    idToken_.clear();
    signedIn_ = false;
    engine::deleteProtectedMap(kAccountFile);
    // The first rejection leads straight to a new sign-up, with queued callers still waiting for
    // it. After earlier failures the backoff below applies, and poll then signs up because the
    // refresh token is gone.
    if (signInAttempts_ == 0) {
      ++signInAttempts_;
      signUp();
      return;
    }
  }
  // Counted before the delay is worked out, so a first failure waits backoff(1), about 500 ms.
  ++signInAttempts_;
  // Set before flushWaiting: a callback that calls withToken again then runs with what there is
  // instead of starting another refresh.
  retrySignIn_ = true;
  nextSignInTry_ = Clock::now() + backoff(signInAttempts_, 30s);
  // Callers do not sit out the backoff; they get the old token while it is still valid, or "".
  flushWaiting();
}

void Service::flushWaiting() {
  std::string token = (signedIn_ && Clock::now() < hardExpiry_) ? idToken_ : std::string();
  // Moved out first, as a callback may call withToken and queue itself anew while this loop runs.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& fn : waiting) fn(token);
}

// fn may run before this returns or much later from flushWaiting, so it must own what it captures.
void Service::withToken(std::function<void(const std::string&)> fn) {
  if (tokenFresh()) return fn(idToken_);
  if (signingIn_) {
    waiting_.push_back(std::move(fn));
    return;
  }
  if (signedIn_ && !retrySignIn_) {
    waiting_.push_back(std::move(fn));
    refresh();
    return;
  }
  // Not signed in, or the service is out of reach: go with what there is.
  fn((signedIn_ && Clock::now() < hardExpiry_) ? idToken_ : std::string());
}

void Service::expireIdToken(std::string replacement) {
  if (!replacement.empty()) idToken_ = std::move(replacement);
  // The epoch lies in the past for both deadlines: withToken will refresh first, and if that fails
  // the old token is not handed out.
  refreshDue_ = hardExpiry_ = Clock::time_point{};
}

int Service::getIdToken() {
  int handle = engine::newRequestHandle();
  withToken([this, handle](const std::string& token) {
    if (token.empty()) return fail(handle, "Auth_getIdToken", "", "not signed in");
    storedToken_ = token;
    post({{"type", "Firebase"},
          {"event", "Auth_getIdToken"},
          {"Id", handle},
          {"ref", ""},
          {"value", token},
          {"exists", 1}});
  });
  return handle;
}

// ---------------------------------------------------------------- database

std::string Service::nodeUrl(const std::string& ref, const std::string& query) const {
  auto segs = refSegments(ref);
  // The empty address is how callers recognise a bad reference.
  if (!segs) return {};
  std::string url = endpoints_.db + "/";
  for (std::size_t i = 0; i < segs->size(); ++i) {
    if (i) url += '/';
    // Segments are encoded one by one, so the slashes added between them remain separators.
    url += codec::percentEncode((*segs)[i]);
  }
  // The database's REST interface expects this suffix. With no segments the address ends in
  // "/.json", the root.
  url += ".json";
  if (!query.empty()) url += "?" + query;
  return url;
}

void Service::dbRequest(int handle, std::string method, std::string ref, std::string query,
                        std::string body,
                        std::function<void(const engine::AsyncEvent&, json&)> fill,
                        const char* event, bool retried) {
  // Everything is copied because this can run after the caller has returned. For event only the
  // pointer is copied, so it must be a string literal or live as long.
  withToken([=, this](const std::string& token) {
    std::string q = query;
    // The token joins any existing query: "shallow=true" becomes "shallow=true&auth=...".
    if (!token.empty())
      q += (q.empty() ? "" : "&") + std::string("auth=") + codec::percentEncode(token);
    engine::HttpRequest r;
    r.method = method;
    r.url = nodeUrl(ref, q);
    if (r.url.empty()) return fail(handle, event, ref, "not a database reference");
    r.body = body;
    if (!body.empty()) r.headers = {{"Content-Type", "application/json"}};
    r.timeoutMs = kRequestTimeoutMs;
    send(std::move(r), [=, this](const engine::AsyncEvent& e) {
      if (e.status == engine::AsyncStatus::Complete &&
          (e.httpStatus == 200 || e.httpStatus == 204)) {
        json record = {{"type", "Firebase"}, {"event", event}, {"Id", handle},
                       {"ref", ref},         {"value", ""},    {"exists", 1}};
        // fill can override the defaults, such as value and exists, before the record goes out.
        if (fill) fill(e, record);
        post(std::move(record), engine::AsyncStatus::Complete, e.httpStatus);
      } else if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 401 && !retried &&
                 !token.empty()) {
        // The token may have been refused as stale: once more with a fresh one.
        expireIdToken();
        // The same handle is used, so the caller still sees one record. retried = true makes a
        // second 401 a failure.
        dbRequest(handle, method, ref, query, body, fill, event, true);
      } else {
        fail(handle, event, ref, errorText(e), e.httpStatus, e.headers);
      }
    });
  });
}

int Service::nodeSet(const std::string& ref, const std::string& jsonText, const char* event) {
  int handle = engine::newRequestHandle();
  auto value = json::parse(jsonText, nullptr, false);
  // No request is sent; the caller still gets a handle, and the failure record follows with the
  // next poll.
  if (value.is_discarded()) {
    fail(handle, event, ref, "not JSON");
    return handle;
  }
  dbRequest(
      handle, "PUT", ref, "", value.dump(),
      [](const engine::AsyncEvent& e, json& record) {
        auto echo = json::parse(e.body, nullptr, false);
        // An answer that is not JSON is passed on as it came.
        record["value"] = echo.is_discarded() ? e.body : echo.dump();
      },
      event);
  return handle;
}

int Service::stringSet(const std::string& ref, const std::string& textValue) {
  // dump adds quotes and escapes, so the text 5 is stored as the string "5", not as a number.
  return nodeSet(ref, json(textValue).dump(), "RealTime_String_set");
}

int Service::timestampSet(const std::string& ref) {
  // The database replaces this placeholder with its own clock's time.
  return nodeSet(ref, R"({".sv":"timestamp"})", "RealTime_Timestamp_set");
}

int Service::nodeReadOnce(const std::string& ref, const char* event) {
  int handle = engine::newRequestHandle();
  bool asText = std::string_view(event) == "RealTime_String_read_once";
  dbRequest(
      handle, "GET", ref, "", "",
      [asText](const engine::AsyncEvent& e, json& record) {
        auto node = json::parse(e.body, nullptr, false);
        // An unreadable answer is treated like an absent node, giving exists = 0.
        if (node.is_discarded()) node = nullptr;
        record["exists"] = node.is_null() ? 0 : 1;
        // As text, a stored "hi" comes back without its quotes; otherwise value holds the JSON
        // form, quotes included.
        if (asText)
          record["value"] = node.is_string() ? node.get<std::string>()
                            : node.is_null() ? std::string()
                                             : node.dump();
        else
          record["value"] = node.dump();
      },
      event);
  return handle;
}

int Service::referenceExists(const std::string& ref) {
  int handle = engine::newRequestHandle();
  // shallow=true makes the database leave out nested data, so testing a large node stays cheap.
  dbRequest(
      handle, "GET", ref, "shallow=true", "",
      [](const engine::AsyncEvent& e, json& record) {
        auto node = json::parse(e.body, nullptr, false);
        record["exists"] = (node.is_discarded() || node.is_null()) ? 0 : 1;
      },
      "RealTime_Reference_exists");
  return handle;
}

void Service::referenceDelete(const std::string& ref) {
  // No record goes out; a failure is only logged.
  int handle = engine::newRequestHandle();
  // Builds its request directly because dbRequest would post a record. A 401 is logged here and
  // not tried again.
  withToken([=, this](const std::string& token) {
    engine::HttpRequest r;
    r.method = "DELETE";
    r.url = nodeUrl(ref, token.empty() ? "" : "auth=" + codec::percentEncode(token));
    if (r.url.empty()) {
      logging::error("Firebase", "delete failed: not a database reference");
      return;
    }
    r.timeoutMs = kRequestTimeoutMs;
    send(std::move(r), [](const engine::AsyncEvent& e) {
      if (e.status != engine::AsyncStatus::Complete || e.httpStatus != 200)
        logging::error("Firebase", std::string("delete failed: ") + errorText(e));
    });
  });
  (void)handle;
}

// ---------------------------------------------------------------- listeners

int Service::listen(const std::string& ref) {
  int handle = engine::newRequestHandle();
  // Checked here because connect does not test the address it builds.
  if (!refSegments(ref)) {
    fail(handle, "RealTime_Node_read", ref, "not a database reference");
    return handle;
  }
  auto l = std::make_unique<Listener>();
  l->handle = handle;
  l->ref = ref;
  Listener& listener = *l;
  // Stored before connecting, since the token callback finds the listener by handle and may run at
  // once. The object is on the heap, so the reference outlives the move.
  listeners_[handle] = std::move(l);
  connect(listener);
  return handle;
}

void Service::removeListener(int handle) {
  auto it = listeners_.find(handle);
  if (it == listeners_.end()) return;
  if (it->second->httpId != engine::kNone) {
    http_->cancel(it->second->httpId);
    // Without its entry, an event already received for this stream finds no handler in poll.
    transfers_.erase(it->second->httpId);
  }
  listeners_.erase(it);
  // Unsent records are dropped too, so the handle yields nothing after removal.
  std::erase_if(outbox_, [&](const engine::AsyncEvent& e) {
    return e.kind == engine::AsyncEvent::Kind::Backend && e.id == handle;
  });
}

void Service::connect(Listener& l) {
  l.reconnectAt.reset();
  // Covers both stages: waiting for a token and having a stream open.
  if (l.connecting || l.httpId != engine::kNone) return;
  l.connecting = true;
  // The callback takes the handle, not the reference, because the listener may be removed while
  // the token is awaited.
  int h = l.handle;
  withToken([this, h](const std::string& token) {
    auto it = listeners_.find(h);
    if (it == listeners_.end()) return;
    Listener& l = *it->second;
    l.connecting = false;
    engine::HttpRequest r;
    r.url = nodeUrl(l.ref, token.empty() ? "" : "auth=" + codec::percentEncode(token));
    r.headers = {{"Accept", "text/event-stream"}};
    r.stream = true;
    r.timeoutMs = 0;
    // A stream has no natural end, so silence is what limits it.
    r.idleTimeoutMs = kStreamIdleMs;
    // The rest of an event cut off by the last disconnect must not run into the new stream.
    l.parser.reset();
    l.errorBody.clear();
    l.httpId = send(
        std::move(r), [this, h](const engine::AsyncEvent& e) { onStreamEnd(h, e); },
        [this, h](const engine::AsyncEvent& e) { onStreamPiece(h, e); });
  });
}

void Service::scheduleReconnect(Listener& l) {
  // Uses the count before raising it: about 250 ms, 500 ms, 1 s and so on up to 10 s. poll does
  // the reopening.
  l.reconnectAt = Clock::now() + backoff(l.attempts, 10s);
  ++l.attempts;
}

void Service::onStreamPiece(int handle, const engine::AsyncEvent& e) {
  auto it = listeners_.find(handle);
  if (it == listeners_.end()) return;
  Listener& l = *it->second;
  if (e.httpStatus != 200) {
    // For a refusal the pieces carry the error text, kept for onStreamEnd. The size is tested
    // before adding, so the last piece can pass 4096.
    if (l.errorBody.size() < 4096) l.errorBody += e.body;
    return;
  }
  for (const StreamEvent& ev : l.parser.feed(e.body)) {
    if (ev.event == "put" || ev.event == "patch") {
      auto d = json::parse(ev.data, nullptr, false);
      if (!d.is_object() || !d.contains("path") || !d["path"].is_string()) continue;
      std::string path = d["path"];
      json data = d.contains("data") ? d["data"] : json(nullptr);
      // put sets the data at the path, patch merges into it; path is relative to the watched node.
      bool ok = ev.event == "put" ? applyPut(l.value, path, data) : applyPatch(l.value, path, data);
      if (!ok) continue;
      // Reset only by an applied event, so a server that accepts streams and drops them at once
      // still meets growing delays.
      l.attempts = 0;
      l.refused = false;
      post({{"type", "Firebase"},
            {"event", "RealTime_Node_read"},
            {"Id", handle},
            {"ref", l.ref},
            {"value", l.value.dump()},
            {"exists", l.value.is_null() ? 0 : 1}});
    } else if (ev.event == "cancel") {
      std::string why = ev.data;
      auto d = json::parse(ev.data, nullptr, false);
      if (d.is_string()) why = d.get<std::string>();
      // Copied because removeListener destroys l.
      std::string ref = l.ref;
      // Must come before fail: it also clears this handle's records from the outbox and would take
      // the failure record with it.
      removeListener(handle);
      fail(handle, "RealTime_Node_read", ref, why.empty() ? "cancelled" : why);
      return;
    } else if (ev.event == "auth_revoked") {
      // The stream is dropped by hand, so onStreamEnd does not run for it. connect would return
      // early if httpId were still set.
      http_->cancel(l.httpId);
      transfers_.erase(l.httpId);
      l.httpId = engine::kNone;
      expireIdToken();
      connect(l);
      // Events left in this batch belong to the closed stream.
      return;
    }
  }
}

void Service::onStreamEnd(int handle, const engine::AsyncEvent& e) {
  auto it = listeners_.find(handle);
  if (it == listeners_.end()) return;
  Listener& l = *it->second;
  // Cleared first, or connect below would take the stream for open.
  l.httpId = engine::kNone;
  // A bad path, or a read refused even with a fresh token, will not heal by
  // itself: the listener ends with a failure record.
  bool refused =
      e.status == engine::AsyncStatus::Complete && (e.httpStatus == 401 || e.httpStatus == 403);
  // A first refusal is final when not signed in, as there is no account whose token could be
  // renewed.
  if ((e.status == engine::AsyncStatus::Complete && e.httpStatus == 400) ||
      (refused && (l.refused || !signedIn_))) {
    std::string ref = l.ref;
    engine::AsyncEvent why = e;
    // The error text arrived in pieces, so it is put back for errorText to read.
    why.body = l.errorBody;
    listeners_.erase(it);
    fail(handle, "RealTime_Node_read", ref, errorText(why), e.httpStatus);
    return;
  }
  if (refused) {
    // Remembered across the reconnect, so a second refusal in a row ends the listener. The retry
    // needs no delay beyond getting the new token.
    l.refused = true;
    expireIdToken();
    connect(l);
    return;
  }
  // Dropped connections, silence and other statuses such as 503 end up here; the listener and its
  // value are kept.
  scheduleReconnect(l);
}

// ---------------------------------------------------------------- storage and functions

int Service::storageUpload(const std::string& file, const std::string& remotePath) {
  int handle = engine::newRequestHandle();
  withToken([=, this](const std::string& token) {
    const char* failed = "Storage_Upload_OnFailure";
    // Read once the token is settled, not when the upload is requested, so the file must still be
    // there then.
    auto bytes = engine::readFile(file);
    if (!bytes) return fail(handle, failed, remotePath, "no such file");
    engine::HttpRequest r;
    r.method = "POST";
    r.url = endpoints_.storage + "/v0/b/" + codec::percentEncode(endpoints_.bucket) +
            "/o?name=" + codec::percentEncode(remotePath);
    r.headers = {{"Content-Type", sniffPicture(*bytes)}};
    if (!token.empty()) r.headers.push_back({"Authorization", "Firebase " + token});
    // Moved only after sniffPicture has looked at the bytes.
    r.body = std::move(*bytes);
    r.timeoutMs = 120000;
    send(std::move(r), [=, this](const engine::AsyncEvent& e) {
      if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200) {
        post({{"type", "Firebase"},
              {"event", "Storage_Upload_OnSuccess"},
              {"Id", handle},
              {"ref", remotePath},
              {"value", e.body},
              {"exists", 1}},
             engine::AsyncStatus::Complete, e.httpStatus);
      } else {
        fail(handle, failed, remotePath, errorText(e), e.httpStatus);
      }
    });
  });
  return handle;
}

int Service::storageGetUrl(const std::string& remotePath) {
  int handle = engine::newRequestHandle();
  withToken([=, this](const std::string& token) {
    // The object name is a single segment of the address, so the whole path is encoded as one
    // piece.
    std::string object = endpoints_.storage + "/v0/b/" + codec::percentEncode(endpoints_.bucket) +
                         "/o/" + codec::percentEncode(remotePath);
    engine::HttpRequest r;
    r.url = object;
    if (!token.empty()) r.headers = {{"Authorization", "Firebase " + token}};
    r.timeoutMs = kRequestTimeoutMs;
    // This answer holds only the object's metadata; the download address is put together from it.
    send(std::move(r), [=, this](const engine::AsyncEvent& e) {
      const char* failed = "Storage_URL_OnFailure";
      auto meta = json::parse(e.body, nullptr, false);
      if (e.status != engine::AsyncStatus::Complete || e.httpStatus != 200 || !meta.is_object())
        return fail(handle, failed, remotePath, errorText(e), e.httpStatus);
      std::string tokens = text(meta, "downloadTokens");
      // The tokens come as a comma-separated list: "a,b" gives a, and a single token is taken
      // whole.
      std::string first = tokens.substr(0, tokens.find(','));
      if (first.empty()) return fail(handle, failed, remotePath, "no download token", e.httpStatus);
      // alt=media makes the address return the file's content instead of its metadata.
      std::string url = object + "?alt=media&token=" + codec::percentEncode(first);
      post({{"type", "Firebase"},
            {"event", "Storage_URL_OnSuccess"},
            {"Id", handle},
            {"ref", remotePath},
            {"value", json{{"URL", url}}.dump()},
            {"exists", 1}},
           engine::AsyncStatus::Complete, e.httpStatus);
    });
  });
  return handle;
}

// Sends no id token and does not wait for sign-in. The handle returned is the HTTP client's own
// request id, which the answer carries as well.
int Service::functionsCall(const std::string& address, const std::string& body) {
  engine::HttpRequest r;
  r.method = "POST";
  if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0) {
    r.url = address;
  } else {
    // Leading slashes are removed so the join has exactly one: "/hello" becomes functions +
    // "/hello".
    std::string name = address;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    r.url = endpoints_.functions + "/" + name;
  }
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  r.timeoutMs = kRequestTimeoutMs;
  // The answer goes to the entities as it came, under the same handle.
  return send(std::move(r), [this](const engine::AsyncEvent& e) { outbox_.push_back(e); });
}

}  // namespace backend
