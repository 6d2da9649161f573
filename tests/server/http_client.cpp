/*
 * Carries out the tests' traffic on three levels. One-shot requests all end in sendFrom(), which
 * uses a new curl handle each time, so no connection is shared between them. EventStream runs one
 * long transfer on its own thread: curl's callbacks fill the status and the event queue under
 * mutex_ and signal changed_, on which the reading methods wait, and close() stops the transfer
 * and joins the thread. RawSocket goes around curl and gathers what it reads in received_, which
 * lasts from call to call.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace servertest {

using Clock = std::chrono::steady_clock;

namespace {

void globalInit() {
  // A static local is initialised exactly once even when threads arrive together, so curl's global
  // setup cannot run twice. Callers come here before they create a handle.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::string lower(std::string s) {
  // tolower() is undefined for negative values, which a plain char above 127 may have; hence the
  // cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

size_t bodyWrite(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  // Curl takes any count other than the one it passed in as an error and aborts the transfer. A
  // body may come in several calls, so each one appends.
  return size * n;
}

size_t headerWrite(char* p, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(p, size * n);
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response (after 100 or a redirect)
  // Splits at the first colon only, so a value may contain more of them. Lines without a colon,
  // such as the blank one at the end, are skipped, and a repeated header keeps its last value.
  auto colon = line.find(':');
  if (colon != std::string::npos)
    (*headers)[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  return size * n;
}

}  // namespace

std::string Response::header(const std::string& lowerName) const {
  // The keys were lowered when stored, so a name with capitals is never found. A missing header
  // and an empty one look the same to the caller.
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

json Response::parsed() const {
  return json::parse(body, nullptr, false);
}

json Event::dataJson() const {
  return json::parse(data, nullptr, false);
}

Response send(const Request& r) {
  return sendFrom("", r);
}

Response sendFrom(const std::string& sourceAddress, const Request& r) {
  globalInit();
  Response res;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // The "host!" prefix makes curl read the rest as an address or host name, not as the name of a
  // network interface.
  std::string interface = "host!" + sourceAddress;
  if (!sourceAddress.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, interface.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, bodyWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerWrite);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.headers);
  if (r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    // NOBODY makes curl send HEAD and not wait for a body. Setting HEAD as a custom method would
    // leave it waiting for the announced length.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // PUT, PATCH and POST send a body even when it is empty, giving a length of 0; DELETE does so
    // only when there is something to send.
    if (r.method != "DELETE" || !r.body.empty()) {
      // Curl keeps this pointer without copying, so r.body must stay unchanged until the transfer
      // is done. The explicit size lets a body contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }
  curl_slist* list = nullptr;
  bool hasType = false;
  for (const auto& h : r.headers) {
    list = curl_slist_append(list, h.c_str());
    if (lower(h).rfind("content-type:", 0) == 0) hasType = true;
  }
  // curl would otherwise label every body as a form.
  if (!hasType && !r.body.empty()) list = curl_slist_append(list, "Content-Type: application/json");
  // A name with nothing after the colon removes that header. Otherwise curl may announce a large
  // body and pause for a 100 answer before sending it.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(c);
  // An HTTP error such as 404 is still CURLE_OK here. Only a failed transfer leaves status at 0
  // and fills curlError.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  } else {
    res.curlError = curl_easy_strerror(rc);
  }
  // The handle refers to this list during the transfer, so it can be freed only now.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return res;
}

Response get(const std::string& url, std::vector<std::string> headers) {
  // The timeout is left out, so Request's default of ten seconds applies, as in the other wrappers
  // below.
  return send({"GET", url, "", std::move(headers)});
}
Response put(const std::string& url, const std::string& body, std::vector<std::string> headers) {
  return send({"PUT", url, body, std::move(headers)});
}
Response patch(const std::string& url, const std::string& body, std::vector<std::string> headers) {
  return send({"PATCH", url, body, std::move(headers)});
}
Response post(const std::string& url, const std::string& body, std::vector<std::string> headers) {
  return send({"POST", url, body, std::move(headers)});
}
Response del(const std::string& url, std::vector<std::string> headers) {
  return send({"DELETE", url, "", std::move(headers)});
}

Account signUp(const std::string& base, const std::string& apiKey) {
  auto r = post(base + "/v1/accounts:signUp?key=" + apiKey, R"({"returnSecureToken":true})");
  auto j = r.parsed();
  // A body that does not parse is not an object, so is_object() has to come before contains(). The
  // message includes curlError for the case of no answer at all.
  if (r.status != 200 || !j.is_object() || !j.contains("idToken"))
    throw std::runtime_error("signUp failed: " + std::to_string(r.status) + " " + r.body +
                             r.curlError);
  return {j.value("localId", ""), j.value("idToken", ""), j.value("refreshToken", "")};
}

Response signUpFrom(const std::string& base, const std::string& sourceAddress) {
  return sendFrom(sourceAddress, {"POST",
                                  base + "/v1/accounts:signUp?key=local-dev-key",
                                  R"({"returnSecureToken":true})",
                                  {},
                                  std::chrono::seconds(10)});
}

// --- event stream ---

size_t eventStreamWrite(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<EventStream*>(user);
  // Returning less than was delivered makes curl end the transfer.
  if (s->stop_) return 0;
  s->feed(p, size * n);
  return size * n;
}

size_t eventStreamHeader(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<EventStream*>(user);
  std::string line(p, size * n);
  std::lock_guard lock(s->mutex_);
  if (line.rfind("HTTP/", 0) == 0) {
    // For "HTTP/1.1 200 OK" the number is read from just after the first space and ends at the
    // next one.
    auto sp = line.find(' ');
    if (sp != std::string::npos) s->status_ = std::atol(line.c_str() + sp + 1);
    s->headersDone_ = false;
  } else if (line == "\r\n" || line == "\n") {
    // A redirect's headers are followed by the next response's.
    if (s->status_ < 300 || s->status_ >= 400) s->headersDone_ = true;
  } else if (lower(line).rfind("content-type:", 0) == 0) {
    // 13 is the length of "content-type:". The value comes from the unlowered line, so its case is
    // kept.
    s->contentType_ = trim(line.substr(13));
  }
  s->changed_.notify_all();
  return size * n;
}

int eventStreamSocket(void* user, int /*purpose*/, curl_sockaddr* address) {
  auto* s = static_cast<EventStream*>(user);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  std::lock_guard lock(s->mutex_);
  s->socket_ = fd;
  // close() may have run before there was a socket to shut down. Both sides take mutex_, so either
  // close() sees this descriptor or this line sees stop_.
  if (s->stop_) ::shutdown(fd, SHUT_RDWR);
  return fd;
}

// Forgets the descriptor before it is closed, so close() never touches a
// number the system has handed out again.
int eventStreamCloseSocket(void* user, int fd) {
  auto* s = static_cast<EventStream*>(user);
  {
    std::lock_guard lock(s->mutex_);
    // After a redirect curl may have opened a newer socket before it closes the old one; the newer
    // number must not be wiped.
    if (s->socket_ == fd) s->socket_ = -1;
  }
  return ::close(fd);
}

namespace {
int eventStreamProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result aborts the transfer. Curl also calls this while no data flows, so stop_ is
  // noticed even without a socket to shut down.
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}
}  // namespace

EventStream::EventStream(std::string url, std::vector<std::string> headers) {
  globalInit();
  // Started in the body, when all members are ready for run() to use. The lambda owns the URL and
  // headers, so the caller's strings may go away.
  thread_ = std::thread(
      [this, url = std::move(url), headers = std::move(headers)] { run(url, headers); });
}

EventStream::~EventStream() {
  // The thread works on this object's members, so it has to be joined before they are destroyed.
  close();
}

void EventStream::run(std::string url, std::vector<std::string> headers) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only connecting is limited; a total timeout would cut off a healthy stream that stays open.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, eventStreamWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, eventStreamHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  // Without this curl never calls the progress function.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, eventStreamProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop_);
  // Our own socket, so close() can end a quiet stream at once.
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, eventStreamSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, eventStreamCloseSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  curl_slist* list = curl_slist_append(nullptr, "Accept: text/event-stream");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_perform(c);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  // Set whatever the reason for the end, and only after the handle is gone, so no callback can
  // follow. Waiters wake up instead of sitting out their timeout.
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void EventStream::feed(const char* data, size_t n) {
  std::lock_guard lock(mutex_);
  // Chunks may break anywhere, so an unfinished line waits here for the rest: "da" and then "ta:
  // 1" still make one line.
  pending_.append(data, n);
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A blank line completes an event. One that follows neither a name nor data is dropped, and
    // fields other than event and data are ignored.
    if (line.empty()) {
      if (!current_.name.empty() || !current_.data.empty()) events_.push_back(std::move(current_));
      current_ = Event{};
      changed_.notify_all();
    } else if (line.rfind("event:", 0) == 0) {
      current_.name = trim(line.substr(6));
    } else if (line.rfind("data:", 0) == 0) {
      std::string d = line.substr(5);
      // Just one space after the colon belongs to the format; further ones are part of the data.
      if (!d.empty() && d[0] == ' ') d.erase(0, 1);
      // Several data lines in one event are joined by newlines: "a" and "b" become "a\nb".
      if (!current_.data.empty()) current_.data += '\n';
      current_.data += d;
    }
  }
}

std::optional<Event> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !events_.empty() || ended_; });
  // Tests the queue and not ended_, so events that arrived before the end can still be read
  // afterwards.
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

long EventStream::status(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A failed connection never completes any headers, so the end of the stream must wake this wait
  // too.
  changed_.wait_for(lock, timeout, [&] { return headersDone_ || ended_; });
  return status_;
}

std::string EventStream::contentType() {
  // Does not wait, so the result is empty until the header has arrived; calling status() first
  // makes sure the headers are in, if they come in time.
  std::lock_guard lock(mutex_);
  return contentType_;
}

bool EventStream::waitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Shuts down without closing: this wakes curl from its wait, and curl then closes the
    // descriptor itself through its callback.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  // The lock is released by now, because the callbacks need mutex_ to finish and joining while
  // holding it would deadlock. The joinable() test lets the destructor call close() again after an
  // explicit one.
  if (thread_.joinable()) thread_.join();
}

// --- raw socket ---

RawSocket::RawSocket(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // -1 is how connected() learns of the failure, and it keeps the destructor from closing the
    // number again.
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::sendAll(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    // The five seconds apply to each wait for buffer space, not to the whole message.
    if (poll(&p, 1, 5000) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the test
    // process. One call may take only part of the bytes, hence the offset.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string RawSocket::readUntil(const std::string& until, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  char buf[8192];
  // Searches bytes from earlier calls as well, so text that has already arrived is returned
  // without waiting.
  while (received_.find(until) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received_.append(buf, static_cast<size_t>(n));
  }
  // Also reached on timeout or close, so the caller has to check whether the text is really there.
  return received_;
}

bool RawSocket::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  char buf[8192];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is an orderly close; an error such as a reset counts as closed too.
    if (n <= 0) return true;
    received_.append(buf, static_cast<size_t>(n));
  }
}

void RawSocket::setSmallReceiveBuffer() {
  int size = 4096;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void RawSocket::abort() {
  if (fd_ < 0) return;
  // Lingering switched on with zero seconds makes close() discard unsent data and send a reset.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Keeps the destructor from closing this number again, since the system may have given it to
  // another socket by then.
  fd_ = -1;
}

}  // namespace servertest
