/*
 * Runs HTTP transfers side by side on one curl multi handle, without threads of its own. request
 * checks and configures a transfer and returns a handle at once; the network work and the
 * callbacks happen when poll is called, which posts the results to an AsyncQueue. Requests that
 * cannot start are kept in refused and come out of the next poll as failures, so callers handle
 * errors in one place. There is no locking here, so calls on one client must not overlap.
 */
#include "engine/io/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <mutex>

namespace engine {

int newRequestHandle() {
  static std::atomic<int> next{1};
  int id = next.fetch_add(1);
  if (id >= INT_MAX - 1) next.store(1);  // far beyond any real run; stays positive
  return id;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return std::string(s.substr(a, b - a));
}

// Used for methods and header names; letters, digits, '-' and '_' leave no room for a space, colon
// or line break that would change the request's structure.
bool validToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A line break in a value would begin a header line of its own, and a NUL would cut the text short
// where it is passed as a C string.
bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

// One running request. curl keeps raw pointers to this object, its error buffer and its body, so
// it must stay at one address and leave the multi handle before it is destroyed.
struct Transfer {
  int id = -4;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string requestBody;
  bool stream = false;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  std::string received;
  std::map<std::string, std::string> headers;
  long httpStatus = 0;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The easy handle goes first because it still refers to the header list.
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A maxBytes of 0 means no limit. With a limit of 100 and 90 bytes stored, a block of 20 stops
  // the transfer, while a block of 10 still fits. poll empties received for streams, so there the
  // count covers only bytes not yet handed on.
  if (t->maxBytes && t->received.size() + size * count > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // makes curl stop the transfer
  }
  t->received.append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim answer).
    t->headers.clear();
    // In "HTTP/1.1 200 OK" the space is at index 8 and the three characters after it give 200.
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->httpStatus = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name = lower(trim(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name.empty()) return size * count;
  // Names are lower-cased, so headers repeated in different case meet in one entry, their values
  // joined with a comma.
  auto [it, fresh] = t->headers.emplace(name, value);
  if (!fresh) it->second += ", " + value;
  return size * count;
}

}  // namespace

struct HttpClient::Impl {
  CURLM* multi = nullptr;
  std::map<int, std::unique_ptr<Transfer>> transfers;
  std::vector<AsyncEvent> refused;  // requests that could not start; reported at the next poll

  // Queues the failure for poll instead of returning it, since the caller does not have the handle
  // yet.
  void fail(int id, std::string reason) {
    AsyncEvent e;
    e.kind = AsyncEvent::Kind::Http;
    e.id = id;
    e.status = AsyncStatus::Failed;
    e.body = std::move(reason);
    refused.push_back(std::move(e));
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->multi = curl_multi_init();
}

HttpClient::~HttpClient() {
  // Each easy handle must leave the multi handle before it is cleaned up, and the multi handle
  // goes last.
  for (auto& [id, t] : impl_->transfers) curl_multi_remove_handle(impl_->multi, t->easy);
  impl_->transfers.clear();
  curl_multi_cleanup(impl_->multi);
}

int HttpClient::request(HttpRequest r) {
  int id = newRequestHandle();
  std::string method = r.method.empty() ? "GET" : r.method;
  // The comparisons with "GET", "HEAD" and the others below rely on upper case.
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!validToken(method)) {
    impl_->fail(id, "bad method");
    return id;
  }
  if (r.url.empty() || hasLineBreak(r.url)) {
    impl_->fail(id, "bad address");
    return id;
  }
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->stream = r.stream;
  t->maxBytes = r.maxBytes;
  t->requestBody = std::move(r.body);
  t->easy = curl_easy_init();
  if (!t->easy) {
    impl_->fail(id, "out of transfer handles");
    return id;
  }
  for (auto& [name, value] : r.headers) {
    if (!validToken(name) || hasLineBreak(value)) {
      impl_->fail(id, "bad header");
      return id;
    }
    t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
  }
  // No waiting for "100 Continue" on bodies.
  t->headerList = curl_slist_append(t->headerList, "Expect:");

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // Lets poll find the Transfer again from the easy handle in a completion message.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Keeps curl's other schemes, such as file, out of reach, both for the address itself and for
  // redirects.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // To curl 0 means no overall limit, and negative values become that. For connecting, 0 would
  // select curl's own default, hence the minimum of 1 below.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(0L, r.timeoutMs));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, r.connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (r.idleTimeoutMs > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Gives up when the rate stays below one byte per second for this long. curl takes whole
    // seconds, so the value is rounded up: 1500 ms becomes 2 s.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (r.idleTimeoutMs + 999) / 1000));
  }
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST")
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A DELETE without a body is sent without one; other methods, such as PUT, set even an empty
    // body explicitly.
    if (method != "DELETE" || !t->requestBody.empty()) {
      // curl does not copy this data, which is why the body was moved into the Transfer first.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->requestBody.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t->requestBody.size()));
    }
  }
  if (curl_multi_add_handle(impl_->multi, e) != CURLM_OK) {
    impl_->fail(id, "cannot start the transfer");
    return id;
  }
  // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to curl stay
  // valid.
  impl_->transfers.emplace(id, std::move(t));
  return id;
}

int HttpClient::get(std::string url, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return request(std::move(r));
}

int HttpClient::post(std::string url, std::string body,
                     std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return request(std::move(r));
}

void HttpClient::cancel(int handle) {
  auto it = impl_->transfers.find(handle);
  if (it != impl_->transfers.end()) {
    curl_multi_remove_handle(impl_->multi, it->second->easy);
    impl_->transfers.erase(it);
  }
  // A refusal not yet reported is dropped as well, so later polls post nothing for this handle.
  std::erase_if(impl_->refused, [&](const AsyncEvent& e) { return e.id == handle; });
}

void HttpClient::poll(AsyncQueue& queue) {
  // Handled before the early return, as refused requests have no entry in transfers.
  for (auto& e : impl_->refused) queue.post(std::move(e));
  impl_->refused.clear();
  if (impl_->transfers.empty()) return;

  int running = 0;
  // Does what is possible without blocking; onHeader and onBody run inside this call.
  curl_multi_perform(impl_->multi, &running);

  auto progress = [&](Transfer& t) {
    if (!t.stream || t.received.empty()) return;
    AsyncEvent e;
    e.kind = AsyncEvent::Kind::Http;
    e.id = t.id;
    e.status = AsyncStatus::Progress;
    e.httpStatus = static_cast<int>(t.httpStatus);
    e.headers = t.headers;
    // Leaves received empty, so the next piece starts afresh and a stream's completion carries no
    // body of its own.
    e.body.swap(t.received);
    queue.post(std::move(e));
  };

  // Only ids and result codes are kept, because a message is no longer valid once its handle is
  // removed from the multi handle.
  std::vector<std::pair<int, CURLcode>> done;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (t) done.emplace_back(t->id, msg->data.result);
  }
  // Pieces first, in handle order, then the completions, so a stream's last
  // piece always comes before its end.
  for (auto& [id, t] : impl_->transfers) progress(*t);
  for (auto& [id, code] : done) {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) continue;
    Transfer& t = *it->second;
    AsyncEvent e;
    e.kind = AsyncEvent::Kind::Http;
    e.id = id;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    e.httpStatus = static_cast<int>(status ? status : t.httpStatus);
    e.headers = std::move(t.headers);
    // Complete means that an answer arrived, whatever its status: a 404 ends up here with
    // httpStatus 404.
    if (code == CURLE_OK) {
      e.status = AsyncStatus::Complete;
      e.body = std::move(t.received);
    } else {
      e.status = AsyncStatus::Failed;
      // The size limit is named first because curl itself only sees a failed write. Next comes the
      // detailed error text, then the general one for the code.
      e.body = t.tooLarge   ? std::string("answer too large")
               : t.error[0] ? std::string(t.error)
                            : std::string(curl_easy_strerror(code));
    }
    // t refers into the map entry, so it is detached before the erase and not used afterwards.
    curl_multi_remove_handle(impl_->multi, t.easy);
    impl_->transfers.erase(it);
    queue.post(std::move(e));
  }
}

std::size_t HttpClient::active() const {
  // Refused requests count too, so a loop that polls while something is active also collects their
  // failures.
  return impl_->transfers.size() + impl_->refused.size();
}

void HttpClient::wait(int timeoutMs) {
  // A refusal is ready to be delivered, so waiting on the network would only delay it.
  if (!impl_->refused.empty()) return;
  curl_multi_poll(impl_->multi, nullptr, 0, std::max(0, timeoutMs), nullptr);
}

HttpClient& http() {
  static HttpClient client;
  return client;
}

}  // namespace engine
