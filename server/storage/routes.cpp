/*
 * Serves the storage API under /v0/b/ by turning each HTTP exchange into calls on a PictureStore
 * and its Answer back into a response. answer() splits the path into bucket and object name,
 * resolves the caller's token to a uid, applies the write limit and picks the operation; POSTs to
 * a bucket go through upload(), which handles plain and multipart bodies itself and hands
 * resumable ones to startUpload() and continueUpload(). A resumable upload lives as a session in
 * the store's UploadSessions table between requests, and its bytes reach PictureStore::store()
 * only on finalize. StorageService owns the store, the routes and the threads they run on, so its
 * destructor has to stop those threads first.
 */
#include "server/storage/routes.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "log/log.h"
#include "server/http/headers.h"
#include "server/http/media_type.h"
#include "server/services.h"
#include "server/storage/multipart.h"
#include "server/store/pg.h"

namespace server::storage {

using json = nlohmann::json;

// The parts of a storage request the answers look at: views into the
// exchange, which outlives the call.
struct StorageRoutes::Call {
  const http::Exchange& ex;
  // Filled in by answer() after the token check. It stays empty both for a missing token and for
  // one the verifier refuses, so later code treats the two alike.
  Uid uid;
  std::string_view method, contentType, uploadProtocol, body;
  // Resumable uploads: the X-Goog-Upload-Command, X-Goog-Upload-Offset and
  // X-Goog-Upload-Header-Content-Length headers, and the Host the client
  // called, from which the session's address is made.
  std::string_view uploadCommand, uploadOffset, uploadLength, host;

  // The first value of query parameter `key`, "" when absent.
  std::string param(std::string_view key) const { return ex.param(key).value_or(""); }
};

// The returned function keeps a reference to `tokens`, not a copy, so the token service must
// outlive every verifier made from it.
TokenVerifier verifierFor(const auth::TokenService& tokens) {
  return [&tokens](std::string_view idToken) -> std::optional<std::string> {
    auto v = tokens.verify(idToken);
    if (!v) return std::nullopt;
    return v.claims->uid;
  };
}

namespace {

constexpr std::string_view kPrefix = "/v0/b/";

// Takes the answer by value so that a picture's bytes are moved into the response, not copied.
// set() replaces a header of the same name, so of two equal names in `headers` the last one stays.
http::Response toResponse(Answer out, unsigned version) {
  http::Response res{static_cast<http::bhttp::status>(out.status), version};
  // An empty type means the answer has no content to describe, as for the state of an unfinished
  // upload; the header is then left out.
  if (!out.contentType.empty()) res.set(http::bhttp::field::content_type, out.contentType);
  for (auto& [k, v] : out.headers) res.set(k, v);
  res.body() = std::move(out.body);
  // Derives the length header from the body, so it must come after the body is in place.
  res.prepare_payload();
  return res;
}

// DOMINOES_UPLOAD_IDLE_SECONDS shortens (or lengthens) how long an untouched
// resumable upload is kept; one hour otherwise.
UploadLimits uploadLimits() {
  UploadLimits limits;
  if (const char* v = std::getenv("DOMINOES_UPLOAD_IDLE_SECONDS")) {
    char* end = nullptr;
    long secs = std::strtol(v, &end, 10);
    // `end != v` refuses an empty value, `*end` refuses trailing text such as "60s", and the range
    // keeps the time between 1 second and 7 days (604800). A number too large for a long comes
    // back as LONG_MAX and fails the range too. A refused value leaves the default in place.
    if (end != v && *end == '\0' && secs > 0 && secs <= 7 * 24 * 3600)
      limits.idle = std::chrono::seconds(secs);
    else
      logging::warning("Storage", "ignoring DOMINOES_UPLOAD_IDLE_SECONDS, not a number of seconds");
  }
  return limits;
}

// The storage folder, made when missing, for the store to open files in.
const std::filesystem::path& madeFolder(const std::filesystem::path& folder) {
  // With an error code a folder that already exists is no failure; only a real one is turned into
  // the exception that stops the service from starting.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw std::runtime_error("Storage: cannot create " + folder.string() + ": " + ec.message());
  return folder;
}

}  // namespace

StorageRoutes::StorageRoutes(PictureStore& store, TokenVerifier verify)
    : store_(store), verify_(std::move(verify)) {}

// The handler keeps `this` and `pool`, so both must live as long as the router can call it. With a
// pool, the decoding and database work leaves the thread that delivered the request; with a null
// pool it runs right there.
void StorageRoutes::addTo(http::Router& router, boost::asio::thread_pool* pool) {
  auto handler = [this, pool](const http::ExchangePtr& ex) {
    // The exchange pointer is captured by value because the work may run after the handler has
    // returned, and answer() hands out views into that exchange.
    auto work = [this, ex] { ex->respond(toResponse(answer(*ex), ex->request().version())); };
    if (pool)
      boost::asio::post(*pool, std::move(work));
    else
      work();
  };
  // Room for a 1 MiB picture plus the multipart framing and its metadata;
  // larger bodies are refused before they reach the store.
  router.add("*", "/v0/b/*", handler, kMaxObjectBytes + 64 * 1024);
}

// Checks run from the outside in: path, bucket, caller, write limit, then object name and query.
// Exceptions end here as a 503 or 500, since one escaping a task on the thread pool would
// terminate the whole process.
Answer StorageRoutes::answer(const http::Exchange& ex) {
  try {
    std::string_view path = ex.path();
    if (path.substr(0, kPrefix.size()) != kPrefix) return storageError(404, "Not Found.");
    path.remove_prefix(kPrefix.size());
    // <bucket>/o or <bucket>/o/<encoded name>
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return storageError(404, "Not Found.");
    // The path is split before it is decoded, so an encoded slash (%2F) in the bucket cannot move
    // the boundary between bucket and object; it decodes to '/' and is refused below.
    auto bucket = codec::percentDecode(path.substr(0, slash), false);
    if (!bucket || bucket->empty() || bucket->size() > 222 || !codec::validUtf8(*bucket) ||
        bucket->find('/') != std::string::npos || !store_.storableBucket(*bucket))
      return storageError(400, "Invalid bucket name.");
    std::string_view rest = path.substr(slash + 1);

    // Filled by position, and most members are string views, so two swapped entries would still
    // compile. Keep this order equal to the order of the members in Call.
    Call call{ex,
              std::nullopt,
              ex.method(),
              ex.header("Content-Type"),
              ex.header("X-Goog-Upload-Protocol"),
              ex.request().body(),
              ex.header("X-Goog-Upload-Command"),
              ex.header("X-Goog-Upload-Offset"),
              ex.header("X-Goog-Upload-Header-Content-Length"),
              ex.header("Host")};
    // The token may come as a header or, like database requests, as ?auth=.
    if (std::string token = requestToken(ex); !token.empty() && verify_) call.uid = verify_(token);
    const bool head = call.method == "HEAD";
    // Only signed-in writers are counted here; an anonymous write goes on to be refused for its
    // missing uid. Every request of a resumable upload is a POST, so each piece, query or cancel
    // asks allowWrite_ once more.
    if (call.uid && allowWrite_ &&
        (call.method == "POST" || call.method == "PUT" || call.method == "PATCH" ||
         call.method == "DELETE") &&
        !allowWrite_(*call.uid))
      return storageError(429, std::string(kTooManyWrites) + ".");

    if (rest == "o") {
      if (call.method == "POST") return upload(*bucket, call);
      if (call.method == "GET") {
        // An anonymous caller is not told about a malformed query; the request goes on to list(),
        // which answers for the missing uid.
        if (call.uid && !ex.queryWellFormed()) return storageError(400, "Invalid query.");
        return store_.list(*bucket, call.uid,
                           {call.param("prefix"), call.param("delimiter"), call.param("maxResults"),
                            call.param("pageToken")});
      }
      return storageError(405, "Method not allowed.");
    }
    if (rest.substr(0, 2) != "o/") return storageError(404, "Not Found.");
    // The name is one encoded segment; a client that leaves slashes
    // unencoded still means the same object.
    auto name = codec::percentDecode(rest.substr(2), false);
    if (!name || !validObjectName(*name)) return storageError(400, "Invalid object name.");
    if (!ex.queryWellFormed()) return storageError(400, "Invalid query.");
    if (call.method == "GET" || head) {
      // Only download() receives the token, so a download link opens an object's bytes but not its
      // metadata, which depends on the uid alone. HEAD takes the same paths as GET with the body
      // switched off.
      if (call.param("alt") == "media")
        return store_.download(*bucket, *name, call.param("token"), call.uid, !head);
      return store_.metadata(*bucket, *name, call.uid, !head);
    }
    if (call.method == "DELETE") return store_.remove(*bucket, *name, call.uid);
    if (call.method == "PATCH" || call.method == "PUT")
      return store_.updateMetadata(*bucket, *name, call.uid, call.body);
    return storageError(405, "Method not allowed.");
  } catch (const store::PgError& e) {
    // The shared store failed or is out of reach: nothing was half done.
    logging::error("Storage", e.what());
    return storageError(503, "Storage is unavailable; try again.");
  } catch (const std::exception& e) {
    logging::error("Storage", e.what());
    return storageError(500, "Internal error.");
  }
}

// Sorts the upload forms: a running session first, then the start of one, then multipart, and
// whatever is left is taken as the bare bytes of a picture.
Answer StorageRoutes::upload(const std::string& bucket, const Call& call) {
  if (!call.uid) return storageError(401, "Unauthenticated. Sign in to upload.");
  if (!call.ex.queryWellFormed()) return storageError(400, "Invalid query.");
  const std::string& uid = *call.uid;

  std::string protocol = http::lowerAscii(call.uploadProtocol);
  std::string uploadType = call.param("uploadType");
  // Must be tested before "resumable": the address given out by startUpload() carries both
  // uploadType=resumable and upload_id, so in the other order every piece would try to start a new
  // session.
  if (std::string id = call.param("upload_id"); !id.empty())
    return continueUpload(bucket, id, uid, call);
  if (protocol == "resumable" || uploadType == "resumable") return startUpload(bucket, uid, call);
  bool multipart = protocol == "multipart" || uploadType == "multipart" ||
                   http::isMediaType(call.contentType, "multipart/related");

  // The name in the query wins; a "name" in the JSON metadata is used only when the query has
  // none.
  std::string name = call.param("name");
  // Just a view, which the multipart branch points at the parsed part. `parts` is therefore
  // declared outside that branch, to live until store() has run.
  std::string_view bytes = call.body;
  json given = json::object();
  MultipartUpload parts;
  if (multipart) {
    auto p = parseMultipart(call.contentType, call.body);
    if (!p) return storageError(400, "Malformed multipart body.");
    parts = std::move(*p);
    // With exceptions turned off, bad JSON gives a discarded value that fails is_object(), so the
    // client gets a 400 and not the 500 of an exception. An empty metadata part counts as {}.
    given =
        json::parse(parts.metadata.empty() ? std::string("{}") : parts.metadata, nullptr, false);
    if (!given.is_object()) return storageError(400, "Malformed metadata JSON.");
    if (name.empty() && given.contains("name") && given["name"].is_string())
      name = given["name"].get<std::string>();
    bytes = parts.bytes;
  }
  return store_.store(bucket, name, uid, bytes, given);
}

// madeFolder() runs inside the first initializer because the SQLite file can only be created in a
// folder that exists.
StorageService::StorageService(const std::filesystem::path& folder, TokenVerifier verify)
    : store_(madeFolder(folder) / "objects.sqlite", folder / "objects", uploadLimits()),
      routes_(store_, std::move(verify)) {
  // Done in the constructor, before addRoutes() can let requests in: an upload under way has its
  // file written before its row is committed, and a sweep at that moment would take the file for
  // an orphan.
  if (auto n = store_.sweepOrphans(); n > 0)
    logging::info("Storage", "removed " + std::to_string(n) + " unreferenced object files");
}

StorageService::StorageService(const PictureStore::OnStore& store, TokenVerifier verify)
    : store_(store, uploadLimits()), routes_(store_, std::move(verify)) {
  // Expires idle sessions every ten seconds even when no request comes in.
  sweeper_ = std::thread([this] {
    std::unique_lock lock(sweepMutex_);
    // Returns false after ten quiet seconds, which runs the body, and true once stopping_ is set,
    // which ends the thread. The predicate also catches a stop that was requested before the wait
    // began.
    while (!sweepWake_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; })) {
      // expire() may wait on the database; without the lock held, the destructor can set stopping_
      // meanwhile.
      lock.unlock();
      try {
        store_.uploads().expire();
      } catch (const std::exception& e) {
        // A failed round is only logged, and the next one tries again; an exception leaving the
        // thread would end the process.
        logging::error("Storage", e.what());
      }
      lock.lock();
    }
  });
}

// Stops the sweeper, if this service has one, and then waits for requests still on the pool,
// because both use store_ and the members are destroyed right after this body.
StorageService::~StorageService() {
  if (sweeper_.joinable()) {
    {
      std::lock_guard lock(sweepMutex_);
      // Set under the mutex so that the change cannot fall between the sweeper's check of the
      // predicate and its going to sleep, where the wake-up would be missed.
      stopping_ = true;
    }
    sweepWake_.notify_all();
    sweeper_.join();
  }
  threads_.join();
}

void StorageService::addRoutes(http::Router& router) {
  routes_.addTo(router, &threads_);
}

// ---- resumable uploads ----

namespace {

constexpr const char* kChunkGranularity = "262144";
// Browser clients read the session's address and state from these.
constexpr const char* kExposed =
    "ETag, Content-Length, X-Goog-Upload-URL, X-Goog-Upload-Status, "
    "X-Goog-Upload-Chunk-Granularity, "
    "X-Goog-Upload-Size-Received";

// `count` includes repeats and unknown names, which lets callers insist that a command stands
// alone.
struct Commands {
  bool start = false, upload = false, finalize = false, query = false, cancel = false,
       unknown = false;
  int count = 0;
};

// "upload, finalize" and the like; names are case-insensitive.
Commands parseCommands(std::string_view text) {
  // "Upload, finalize" sets both flags with a count of 2; empty parts are skipped, so "start,,"
  // has a count of 1.
  Commands c;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) continue;
    std::string name = http::lowerAscii(part);
    ++c.count;
    if (name == "start")
      c.start = true;
    else if (name == "upload")
      c.upload = true;
    else if (name == "finalize")
      c.finalize = true;
    else if (name == "query")
      c.query = true;
    else if (name == "cancel")
      c.cancel = true;
    else
      c.unknown = true;
  }
  return c;
}

// A byte count as sent in a header: decimal digits only, at most 15 of them.
std::optional<std::size_t> parseCount(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Fifteen digits stay below 10^15, so the sum below cannot overflow a 64-bit size. Signs fail
  // the digit test: "-1" and "+5" are both refused.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// A Host header fit to put into an address: a name, IPv4 or bracketed IPv6
// literal with an optional port, nothing that could end a header or a URL.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 261) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void addState(Answer& r, const UploadSession& s) {
  r.headers.emplace_back("X-Goog-Upload-Status", s.final() ? "final" : "active");
  // Once a finalize has begun, the bytes have been moved out of the session and bytes.size() would
  // report 0, so the recorded count is sent instead.
  r.headers.emplace_back("X-Goog-Upload-Size-Received",
                         std::to_string(s.final() || s.finishing ? s.stored : s.bytes.size()));
  r.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
}

// The session's state as the answer: 200 with no body (the metadata once
// final), or an error that still tells the client where the upload stands.
Answer stateAnswer(const UploadSession& s, int status = 200, const std::string& message = {}) {
  Answer r;
  if (status != 200) {
    r = storageError(status, message);
  } else if (s.final()) {
    r.body = s.metadata;
  } else {
    r.contentType.clear();
  }
  addState(r, s);
  return r;
}

}  // namespace

// Makes every check that needs no picture bytes, then opens the session and answers with its
// address. The body of this request is JSON metadata, never part of the picture.
Answer StorageRoutes::startUpload(const std::string& bucket, const std::string& uid,
                                  const Call& req) {
  Commands cmd = parseCommands(req.uploadCommand);
  // "start, upload" is refused as well, since its body would have to be metadata and picture at
  // once.
  if (!cmd.start || cmd.count != 1)
    return storageError(400, "A resumable upload begins with X-Goog-Upload-Command: start.");
  json given = json::object();
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    given = json::parse(req.body, nullptr, false);
    if (!given.is_object()) return storageError(400, "Malformed metadata JSON.");
  }
  std::string name = req.param("name");
  if (name.empty() && given.contains("name") && given["name"].is_string())
    name = given["name"].get<std::string>();
  std::optional<std::size_t> declared;
  if (!req.uploadLength.empty()) {
    declared = parseCount(req.uploadLength);
    if (!declared) return storageError(400, "Invalid X-Goog-Upload-Header-Content-Length.");
  }
  // Without a declared length the size passes as 0, so only continueUpload() can find such an
  // upload too large.
  if (auto refused = uploadRefusal(name, uid, declared.value_or(0))) return *refused;
  // What is kept is the server's own copy, whose size is known only once
  // the picture is decoded: refused here only when not a byte more fits.
  if (declared)
    if (auto over = store_.quotaRefusal(bucket, name, uid, std::min<std::size_t>(*declared, 1)))
      return *over;
  if (!validHost(req.host)) return storageError(400, "Missing or invalid Host header.");

  UploadSession s;
  s.uid = uid;
  s.bucket = bucket;
  s.name = name;
  // Kept as text; continueUpload() parses it again when the upload is finalized.
  s.given = given.dump();
  s.declared = declared;
  auto id = store_.uploads().start(std::move(s));
  if (!id) return storageError(503, "Too many uploads in progress; try again later.");

  Answer r;
  r.contentType.clear();
  r.headers.emplace_back("X-Goog-Upload-Status", "active");
  // On later requests the bucket in this address must match the session's, while the object name
  // is taken from the session and not from the query.
  r.headers.emplace_back("X-Goog-Upload-URL", "http://" + std::string(req.host) + "/v0/b/" +
                                                  codec::percentEncode(bucket) +
                                                  "/o?name=" + codec::percentEncode(name) +
                                                  "&uploadType=resumable&upload_id=" + *id +
                                                  "&upload_protocol=resumable");
  r.headers.emplace_back("X-Goog-Upload-Chunk-Granularity", kChunkGranularity);
  r.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
  return r;
}

// Works in two steps. The first, under the table's lock, checks the request against the session
// and appends its bytes; the second runs only for an accepted finalize and stores the picture with
// the lock released.
Answer StorageRoutes::continueUpload(const std::string& bucket, const std::string& id,
                                     const std::string& uid, const Call& req) {
  Commands cmd = parseCommands(req.uploadCommand);
  bool sending = cmd.upload || cmd.finalize;
  // Only upload and finalize may be combined; query and cancel must come alone.
  if (cmd.unknown || cmd.start || cmd.count == 0 || (cmd.query && cmd.count != 1) ||
      (cmd.cancel && cmd.count != 1))
    return storageError(400, "X-Goog-Upload-Command must be upload, finalize, query or cancel.");
  // Set only when sending. The callback below may dereference it because query and cancel return
  // before reaching that point.
  std::optional<std::size_t> offset;
  if (sending) {
    offset = parseCount(req.uploadOffset);
    if (!offset) return storageError(400, "Missing or invalid X-Goog-Upload-Offset.");
  }
  if (!cmd.upload && cmd.finalize && !req.body.empty())
    return storageError(400, "A finalize without upload carries no bytes.");

  // Decided under the table's lock; the bytes of a finalize are stored after.
  Answer answer;
  bool finish = false;
  bool cancel = false;
  // Copies taken out of the session, which may expire or be cancelled once the lock is released.
  std::string bytes, name, given;
  bool live = store_.uploads().with(id, [&](UploadSession& s, std::size_t room) -> bool {
    // Answers just like an unknown id, so a session is not revealed under another bucket.
    if (s.bucket != bucket) {
      answer = storageError(404, "No such upload session.");
      return false;
    }
    if (s.uid != uid) {
      answer = storageError(
          403, "Permission denied. Only the player who started an upload continues it.");
      return false;
    }
    if (cmd.query) {
      answer = stateAnswer(s);
      return true;
    }
    if (cmd.cancel) {
      // Only noted here; cancel() is called after with() has returned.
      cancel = true;
      return true;
    }
    // The bytes are already with the request that finalized, so a second one arriving now must
    // neither append nor store the picture again.
    if (s.finishing) {
      answer = stateAnswer(s, 503, "The upload is being stored; ask again shortly.");
      return true;
    }
    // For a picture of 300000 bytes whose last piece was 37856 bytes at offset 262144, the same
    // finalize sent again adds up to 300000 and gets the metadata with a 200. Any other sending
    // command gets the 400.
    if (s.final()) {
      // The answer to a finalize may have been lost; its repeat gets it again.
      answer = cmd.finalize && *offset + req.body.size() == s.stored
                   ? stateAnswer(s)
                   : stateAnswer(s, 400, "The upload is already finished.");
      return true;
    }
    // Keeps pieces in order without gaps or repeats. If 262144 bytes are held and the first piece
    // is sent again at offset 0, the answer is a 400 whose Size-Received header says 262144, from
    // where the client can go on.
    if (*offset != s.bytes.size()) {
      answer =
          stateAnswer(s, 400,
                      "X-Goog-Upload-Offset " + std::to_string(*offset) + " does not match the " +
                          std::to_string(s.bytes.size()) + " bytes received.");
      return true;
    }
    std::size_t total = s.bytes.size() + req.body.size();
    if (s.declared && total > *s.declared) {
      answer = stateAnswer(s, 400, "More bytes than the declared length.");
      return true;
    }
    if (total > kMaxObjectBytes) {
      answer = stateAnswer(s, 413, "Pictures are limited to 1 MiB.");
      return true;
    }
    // A declared picture is held whole from its first piece on.
    std::size_t need = std::max(total, s.declared.value_or(0));
    // Only growth counts against `room`. With 300000 bytes declared and nothing held, a first
    // piece of 262144 needs room for 300000; the second piece then needs no more. Without a
    // declared length, the need grows with each piece.
    if (need > s.held && need - s.held > room) {
      answer = stateAnswer(s, 503, "Too many uploads in progress; try again later.");
      return true;
    }
    // Like the checks above, this comes before the append, so a refused request leaves the
    // received bytes as they were and its piece can be sent again.
    if (cmd.finalize && s.declared && total != *s.declared) {
      answer = stateAnswer(s, 400,
                           "The upload has " + std::to_string(total) + " of the " +
                               std::to_string(*s.declared) + " declared bytes.");
      return true;
    }
    // Reserving first means that a failed allocation throws before the session has changed.
    s.bytes.reserve(need);
    s.held = std::max(s.held, need);
    s.bytes += req.body;
    if (!cmd.finalize) {
      answer = stateAnswer(s);
      return true;
    }
    finish = true;
    // From here until the result is written back, other requests see the session as busy. The size
    // is recorded before the move empties the string, and the hold drops to 0 because the bytes no
    // longer belong to the table.
    s.finishing = true;
    s.stored = s.bytes.size();
    bytes = std::move(s.bytes);
    s.bytes.clear();
    s.held = 0;
    name = s.name;
    given = s.given;
    return true;
  });
  if (!live) return storageError(404, "No such upload session.");
  if (cancel) {
    store_.uploads().cancel(id);
    Answer r;
    r.contentType.clear();
    return r;
  }
  if (!finish) return answer;

  json meta = json::parse(given, nullptr, false);
  if (!meta.is_object()) meta = json::object();
  // Decoding and writing take time, so they run outside the table's lock and other uploads can go
  // on.
  Answer stored = store_.store(bucket, name, uid, bytes, meta);
  bool ok = stored.status == 200;
  // A status of 500 or more counts as the server's own failure; other failures are about the
  // picture or the player and end the session.
  bool retry = stored.status >= 500;
  store_.uploads().with(id, [&](UploadSession& s, std::size_t) {
    s.finishing = false;
    if (ok) {
      // Kept so that a repeated finalize or a later query can be given the same metadata.
      s.metadata = stored.body;
      s.stored = bytes.size();
    } else if (retry) {
      // The disk failed us, not the client: the bytes stay for another try.
      s.held = bytes.capacity();
      s.bytes = std::move(bytes);
    }
    return true;
  });
  // A refused picture cannot become acceptable; the session ends with it.
  if (!ok && !retry) store_.uploads().cancel(id);
  // `bytes` is still whole here, since it is moved away only on the retry path. The size reported
  // is what the client sent, not the size of the copy the store keeps.
  if (ok) {
    stored.headers.emplace_back("X-Goog-Upload-Status", "final");
    stored.headers.emplace_back("X-Goog-Upload-Size-Received", std::to_string(bytes.size()));
    stored.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
  }
  return stored;
}

}  // namespace server::storage
