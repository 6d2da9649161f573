#include "server/storage/picture_store.h"

#include "codec/codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace server::storage {

using json = nlohmann::json;

struct PictureStore::Object {
  std::string bucket, name, file, generation, metageneration, contentType, md5, created, updated,
      tokens, owner;
  std::int64_t size = 0;
  json extra;  // cacheControl, contentDisposition, contentLanguage, custom metadata
};

namespace {

constexpr std::string_view kPrefix = "/v0/b/";

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

StorageResponse error(int status, const std::string& message) {
  StorageResponse r;
  r.status = status;
  r.body = json{{"error", {{"code", status}, {"message", message}}}}.dump();
  return r;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

// Query parameters in order; nothing when one is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = codec::percentDecode(part.substr(0, eq), true);
    auto value = codec::percentDecode(
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!key || !value) return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string queryValue(const std::vector<std::pair<std::string, std::string>>& q,
                       std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return {};
}

bool writeFileDurably(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void syncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// File names the store itself made: 32 lower-case hex digits.
bool ownFileName(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("Storage: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& bind(int i, std::string_view s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int step() { return sqlite3_step(st_); }
  std::string text(int i) {
    auto* p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  std::int64_t integer(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("Storage: " + msg);
  }
}

json metadataJson(const PictureStore::Object& o);

}  // namespace

// ---- helpers ----

std::string pictureType(std::string_view b) {
  static constexpr unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8) {
    bool isPng = true;
    for (std::size_t i = 0; i < 8; ++i) isPng = isPng && at(i) == png[i];
    if (isPng) return "image/png";
  }
  if (b.size() >= 3 && at(0) == 0xff && at(1) == 0xd8 && at(2) == 0xff) return "image/jpeg";
  return {};
}

bool validObjectName(std::string_view name) {
  if (name.empty() || name.size() > 1024 || !codec::validUtf8(name)) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    auto seg = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<MultipartUpload> parseMultipart(std::string_view contentType, std::string_view body) {
  std::string type = lowerAscii(contentType);
  if (type.rfind("multipart/related", 0) != 0) return std::nullopt;
  auto bpos = type.find("boundary=");
  if (bpos == std::string::npos) return std::nullopt;
  std::string boundary(contentType.substr(bpos + 9));
  if (auto semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  while (!boundary.empty() && boundary.back() == ' ') boundary.pop_back();
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty() || boundary.size() > 200) return std::nullopt;
  const std::string delim = "--" + boundary;

  // Parts sit between delimiter lines; each has headers, a blank line, content.
  std::vector<std::pair<std::string, std::string>> parts;  // content type, content
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  for (;;) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto headEnd = body.find("\r\n\r\n", pos);
    // A part with no headers starts directly with the blank line.
    std::string_view head;
    std::size_t contentStart;
    if (body.substr(pos, 2) == "\r\n") {
      contentStart = pos + 2;
    } else {
      if (headEnd == std::string_view::npos) return std::nullopt;
      head = body.substr(pos, headEnd - pos);
      contentStart = headEnd + 4;
    }
    auto next = body.find("\r\n" + delim, contentStart);
    if (next == std::string_view::npos) return std::nullopt;
    std::string partType;
    std::size_t lineStart = 0;
    while (lineStart <= head.size()) {
      auto eol = head.find("\r\n", lineStart);
      auto line = head.substr(
          lineStart, eol == std::string_view::npos ? std::string_view::npos : eol - lineStart);
      auto colon = line.find(':');
      if (colon != std::string_view::npos && lowerAscii(line.substr(0, colon)) == "content-type") {
        auto v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        partType = std::string(v);
      }
      if (eol == std::string_view::npos) break;
      lineStart = eol + 2;
    }
    parts.emplace_back(partType, std::string(body.substr(contentStart, next - contentStart)));
    pos = next + 2;
    if (parts.size() > 2) return std::nullopt;
  }
  if (parts.size() != 2) return std::nullopt;
  return MultipartUpload{parts[0].second, parts[0].first, parts[1].second, parts[1].first};
}

// ---- the store ----

PictureStore::PictureStore(const std::filesystem::path& database, std::filesystem::path objectDir,
                           TokenVerifier verify, UploadLimits uploads)
    : objectDir_(std::move(objectDir)), verify_(std::move(verify)), uploads_(uploads) {
  std::error_code ec;
  std::filesystem::create_directories(objectDir_, ec);
  if (ec)
    throw std::runtime_error("Storage: cannot create " + objectDir_.string() + ": " + ec.message());
  if (sqlite3_open_v2(database.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("Storage: cannot open " + database.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 10000);
  try {
    exec(db_, "PRAGMA journal_mode=WAL");
    exec(db_, "PRAGMA synchronous=FULL");
    exec(db_,
         "CREATE TABLE IF NOT EXISTS storage_objects("
         " bucket TEXT NOT NULL, name TEXT NOT NULL, file TEXT NOT NULL,"
         " generation TEXT NOT NULL, metageneration TEXT NOT NULL, content_type TEXT NOT NULL,"
         " size INTEGER NOT NULL, md5 TEXT NOT NULL, created TEXT NOT NULL, updated TEXT NOT NULL,"
         " tokens TEXT NOT NULL, owner TEXT NOT NULL, extra TEXT NOT NULL,"
         " PRIMARY KEY(bucket, name))");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

PictureStore::~PictureStore() {
  sqlite3_close(db_);
}

bool PictureStore::handles(std::string_view target) {
  return target.substr(0, kPrefix.size()) == kPrefix;
}

std::optional<std::string> PictureStore::signedIn(const StorageRequest& req) const {
  std::string_view h = req.authorization;
  for (std::string_view scheme : {"Firebase ", "Bearer "}) {
    if (h.size() > scheme.size() && lowerAscii(h.substr(0, scheme.size())) == lowerAscii(scheme)) {
      if (!verify_) return std::nullopt;
      return verify_(h.substr(scheme.size()));
    }
  }
  return std::nullopt;
}

StorageResponse PictureStore::handle(const StorageRequest& req) {
  try {
    std::string_view target = req.target;
    if (!handles(target)) return error(404, "Not Found.");
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    std::string query(qpos == std::string_view::npos ? std::string_view()
                                                     : target.substr(qpos + 1));
    path.remove_prefix(kPrefix.size());
    // <bucket>/o or <bucket>/o/<encoded name>
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return error(404, "Not Found.");
    auto bucket = codec::percentDecode(path.substr(0, slash), false);
    if (!bucket || bucket->empty() || bucket->size() > 222 || !codec::validUtf8(*bucket) ||
        bucket->find('/') != std::string::npos)
      return error(400, "Invalid bucket name.");
    std::string_view rest = path.substr(slash + 1);
    if (req.method == "OPTIONS") {
      StorageResponse r;
      r.status = 204;
      r.contentType.clear();
      return r;
    }
    if (rest == "o") {
      if (req.method == "POST") return upload(*bucket, query, req);
      if (req.method == "GET") return list(*bucket, query, req);
      return error(405, "Method not allowed.");
    }
    if (rest.substr(0, 2) != "o/") return error(404, "Not Found.");
    // The name is one encoded segment; a client that leaves slashes
    // unencoded still means the same object.
    auto name = codec::percentDecode(rest.substr(2), false);
    if (!name || !validObjectName(*name)) return error(400, "Invalid object name.");
    auto params = parseQuery(query);
    if (!params) return error(400, "Invalid query.");
    if (req.method == "GET" || req.method == "HEAD") {
      if (queryValue(*params, "alt") == "media")
        return download(*bucket, *name, queryValue(*params, "token"), req);
      return metadata(*bucket, *name, req);
    }
    if (req.method == "DELETE") return remove(*bucket, *name, req);
    if (req.method == "PATCH" || req.method == "PUT") return updateMetadata(*bucket, *name, req);
    return error(405, "Method not allowed.");
  } catch (const std::exception& e) {
    std::cerr << "Storage: " << e.what() << "\n";
    return error(500, "Internal error.");
  }
}

std::optional<PictureStore::Object> PictureStore::find(const std::string& bucket,
                                                       const std::string& name) {
  Statement st(db_,
               "SELECT file, generation, metageneration, content_type, size, md5, created, "
               "updated, tokens, owner,"
               " extra FROM storage_objects WHERE bucket = ?1 AND name = ?2");
  st.bind(1, bucket).bind(2, name);
  if (st.step() != SQLITE_ROW) return std::nullopt;
  Object o;
  o.bucket = bucket;
  o.name = name;
  o.file = st.text(0);
  o.generation = st.text(1);
  o.metageneration = st.text(2);
  o.contentType = st.text(3);
  o.size = st.integer(4);
  o.md5 = st.text(5);
  o.created = st.text(6);
  o.updated = st.text(7);
  o.tokens = st.text(8);
  o.owner = st.text(9);
  o.extra = json::parse(st.text(10), nullptr, false);
  if (!o.extra.is_object()) o.extra = json::object();
  return o;
}

namespace {

json metadataJson(const PictureStore::Object& o) {
  auto slash = o.name.rfind('/');
  std::string base = slash == std::string::npos ? o.name : o.name.substr(slash + 1);
  json j = {
      {"name", o.name},
      {"bucket", o.bucket},
      {"generation", o.generation},
      {"metageneration", o.metageneration},
      {"contentType", o.contentType},
      {"timeCreated", o.created},
      {"updated", o.updated},
      {"storageClass", "STANDARD"},
      {"size", std::to_string(o.size)},
      {"md5Hash", o.md5},
      {"contentEncoding", "identity"},
      {"contentDisposition", "inline; filename*=utf-8''" + base},
      {"etag", o.md5},
      {"downloadTokens", o.tokens},
  };
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage", "contentEncoding"})
    if (o.extra.contains(k) && o.extra[k].is_string()) j[k] = o.extra[k];
  if (o.extra.contains("metadata") && o.extra["metadata"].is_object())
    j["metadata"] = o.extra["metadata"];
  return j;
}

}  // namespace

StorageResponse PictureStore::upload(const std::string& bucket, const std::string& query,
                                     const StorageRequest& req) {
  auto uid = signedIn(req);
  if (!uid) return error(401, "Unauthenticated. Sign in to upload.");
  auto params = parseQuery(query);
  if (!params) return error(400, "Invalid query.");

  std::string protocol = lowerAscii(req.uploadProtocol);
  std::string uploadType = queryValue(*params, "uploadType");
  if (!queryValue(*params, "upload_id").empty())
    return continueUpload(bucket, queryValue(*params, "upload_id"), *uid, req);
  if (protocol == "resumable" || uploadType == "resumable")
    return startUpload(bucket, *params, *uid, req);
  bool multipart = protocol == "multipart" || uploadType == "multipart" ||
                   lowerAscii(req.contentType).rfind("multipart/related", 0) == 0;

  std::string name = queryValue(*params, "name");
  std::string_view bytes = req.body;
  json given = json::object();
  MultipartUpload parts;
  if (multipart) {
    auto p = parseMultipart(req.contentType, req.body);
    if (!p) return error(400, "Malformed multipart body.");
    parts = std::move(*p);
    given =
        json::parse(parts.metadata.empty() ? std::string("{}") : parts.metadata, nullptr, false);
    if (!given.is_object()) return error(400, "Malformed metadata JSON.");
    if (name.empty() && given.contains("name") && given["name"].is_string())
      name = given["name"].get<std::string>();
    bytes = parts.bytes;
  }
  return store(bucket, name, *uid, bytes, given);
}

namespace {

// Why an upload of `size` bytes as `name` by `uid` is refused, checked before
// any byte is looked at; nothing when it may go on.
std::optional<StorageResponse> refusal(const std::string& name, const std::string& uid,
                                       std::size_t size) {
  if (name.empty()) return error(400, "Missing object name.");
  if (!validObjectName(name)) return error(400, "Invalid object name.");
  if (name.size() <= uid.size() + 1 || name.compare(0, uid.size(), uid) != 0 ||
      name[uid.size()] != '/')
    return error(403, "Permission denied. A player writes only under their own folder.");
  if (size > kMaxObjectBytes) return error(413, "Pictures are limited to 1 MiB.");
  return std::nullopt;
}

}  // namespace

StorageResponse PictureStore::store(const std::string& bucket, const std::string& name,
                                    const std::string& uid, std::string_view bytes,
                                    const json& given) {
  if (auto refused = refusal(name, uid, bytes.size())) return *refused;
  std::string type = pictureType(bytes);
  if (type.empty()) return error(403, "Permission denied. Only PNG or JPEG pictures are stored.");

  json extra = json::object();
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage"})
    if (given.contains(k) && given[k].is_string()) extra[k] = given[k];
  if (given.contains("metadata") && given["metadata"].is_object()) {
    json custom = json::object();
    for (auto& [k, v] : given["metadata"].items())
      if (v.is_string() && k.size() <= 256 && v.get<std::string>().size() <= 4096) custom[k] = v;
    if (!custom.empty()) extra["metadata"] = custom;
  }

  auto now = std::chrono::system_clock::now();
  std::string stamp = rfc3339(now);
  Object o;
  o.bucket = bucket;
  o.name = name;
  o.file = codec::randomHex(16);
  o.generation = std::to_string(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
  o.metageneration = "1";
  o.contentType = type;
  o.size = static_cast<std::int64_t>(bytes.size());
  o.md5 = codec::base64(codec::md5(bytes));
  o.created = stamp;
  o.updated = stamp;
  o.owner = uid;
  o.extra = extra;

  // Bytes first, durably, under a name nobody chose; then the row that makes
  // them visible. A crash in between leaves only an orphan file.
  auto path = objectDir_ / o.file;
  if (!writeFileDurably(path, bytes)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return error(500, "Could not store the object.");
  }
  syncDir(objectDir_);

  std::string oldFile;
  {
    std::lock_guard lock(mutex_);
    auto old = find(bucket, name);
    // Links already handed out keep working when a picture is replaced.
    o.tokens = old ? old->tokens : codec::randomUuid();
    if (old) oldFile = old->file;
    Statement st(
        db_,
        "INSERT INTO storage_objects(bucket, name, file, generation, metageneration, content_type, "
        "size,"
        " md5, created, updated, tokens, owner, extra) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"
        " ON CONFLICT(bucket, name) DO UPDATE SET file=excluded.file, "
        "generation=excluded.generation,"
        " metageneration=excluded.metageneration, content_type=excluded.content_type,"
        " size=excluded.size, md5=excluded.md5, created=excluded.created, updated=excluded.updated,"
        " owner=excluded.owner, extra=excluded.extra");
    st.bind(1, o.bucket)
        .bind(2, o.name)
        .bind(3, o.file)
        .bind(4, o.generation)
        .bind(5, o.metageneration);
    st.bind(6, o.contentType).bind(7, o.size).bind(8, o.md5).bind(9, o.created).bind(10, o.updated);
    st.bind(11, o.tokens).bind(12, o.owner).bind(13, o.extra.dump());
    if (st.step() != SQLITE_DONE) {
      std::cerr << "Storage: " << sqlite3_errmsg(db_) << "\n";
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return error(503, "Storage is busy; try again.");
    }
  }
  if (!oldFile.empty() && ownFileName(oldFile)) {
    std::error_code ec;
    std::filesystem::remove(objectDir_ / oldFile, ec);
  }
  StorageResponse r;
  r.body = metadataJson(o).dump();
  return r;
}

StorageResponse PictureStore::metadata(const std::string& bucket, const std::string& name,
                                       const StorageRequest& req) {
  if (!signedIn(req)) return error(401, "Unauthenticated. Sign in to read object metadata.");
  std::optional<Object> o;
  {
    std::lock_guard lock(mutex_);
    o = find(bucket, name);
  }
  if (!o) return error(404, "Not Found.");
  StorageResponse r;
  r.body = metadataJson(*o).dump();
  if (req.method == "HEAD") r.body.clear();
  return r;
}

StorageResponse PictureStore::download(const std::string& bucket, const std::string& name,
                                       const std::string& token, const StorageRequest& req) {
  std::optional<Object> o;
  {
    std::lock_guard lock(mutex_);
    o = find(bucket, name);
  }
  bool tokenOk = false;
  if (o && !token.empty()) {
    std::string_view list = o->tokens;
    while (!list.empty() && !tokenOk) {
      auto comma = list.find(',');
      tokenOk = list.substr(0, comma) == token;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  if (!tokenOk) {
    // Without a valid token, only a signed-in player reads; a missing object
    // is not revealed to anyone else.
    if (!signedIn(req)) return error(token.empty() ? 401 : 403, "Permission denied.");
    if (!o) return error(404, "Not Found.");
  }
  if (!o) return error(404, "Not Found.");
  if (!ownFileName(o->file)) return error(500, "Internal error.");
  auto bytes = readFile(objectDir_ / o->file);
  if (!bytes) {
    std::cerr << "Storage: object file missing for " << o->bucket << "\n";
    return error(500, "Internal error.");
  }
  StorageResponse r;
  r.contentType = o->contentType;
  r.body = req.method == "HEAD" ? std::string() : std::move(*bytes);
  r.headers.emplace_back("Cache-Control", "private, max-age=0");
  r.headers.emplace_back("ETag", "\"" + o->md5 + "\"");
  return r;
}

// Names and folders under `prefix`, in name order, a page at a time. The page
// token is the last name handed out (hex), or a folder followed by 0xFF, a
// byte no UTF-8 name holds, so the next page starts after everything in it.
StorageResponse PictureStore::list(const std::string& bucket, const std::string& query,
                                   const StorageRequest& req) {
  if (!signedIn(req)) return error(401, "Unauthenticated. Sign in to list objects.");
  auto params = parseQuery(query);
  if (!params) return error(400, "Invalid query.");
  std::string prefix = queryValue(*params, "prefix");
  std::string delimiter = queryValue(*params, "delimiter");
  if (!codec::validUtf8(prefix) || prefix.size() > 1024 || delimiter.size() > 1)
    return error(400, "Invalid prefix or delimiter.");
  std::size_t maxResults = 1000;
  if (std::string m = queryValue(*params, "maxResults"); !m.empty()) {
    if (m.size() > 4 || m.find_first_not_of("0123456789") != std::string::npos)
      return error(400, "Invalid maxResults.");
    maxResults = std::stoul(m);
    if (maxResults < 1 || maxResults > 1000) return error(400, "maxResults is 1 to 1000.");
  }
  std::string after;
  if (std::string t = queryValue(*params, "pageToken"); !t.empty()) {
    auto decoded = codec::hexDecode(t);
    if (!decoded) return error(400, "Invalid page token.");
    after = *decoded;
  }
  json items = json::array(), prefixes = json::array();
  std::string last, next;
  bool lastIsFolder = false;
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT name FROM storage_objects WHERE bucket = ?1 AND name > ?2 AND name >= ?3"
                 " ORDER BY name");
    st.bind(1, bucket).bind(2, after).bind(3, prefix);
    while (st.step() == SQLITE_ROW) {
      std::string name = st.text(0);
      if (name.compare(0, prefix.size(), prefix) != 0) break;
      std::string folder;
      if (!delimiter.empty()) {
        auto d = name.find(delimiter[0], prefix.size());
        if (d != std::string::npos) folder = name.substr(0, d + 1);
      }
      if (!folder.empty() && folder == last) continue;
      if (count == maxResults) {
        next = codec::hex(lastIsFolder ? last + '\xff' : last);
        break;
      }
      ++count;
      if (folder.empty()) {
        items.push_back({{"name", name}, {"bucket", bucket}});
        last = name;
        lastIsFolder = false;
      } else {
        prefixes.push_back(folder);
        last = folder;
        lastIsFolder = true;
      }
    }
  }
  json answer = {{"prefixes", prefixes}, {"items", items}};
  if (!next.empty()) answer["nextPageToken"] = next;
  StorageResponse r;
  r.body = answer.dump();
  return r;
}

// The owner changes the descriptive fields; null removes one. The content type
// stays the one read from the bytes.
StorageResponse PictureStore::updateMetadata(const std::string& bucket, const std::string& name,
                                             const StorageRequest& req) {
  auto uid = signedIn(req);
  if (!uid) return error(401, "Unauthenticated. Sign in to change metadata.");
  if (name.size() <= uid->size() + 1 || name.compare(0, uid->size(), *uid) != 0 ||
      name[uid->size()] != '/')
    return error(403, "Permission denied. A player changes only their own objects.");
  json given = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (!given.is_object()) return error(400, "Malformed metadata JSON.");
  std::lock_guard lock(mutex_);
  auto o = find(bucket, name);
  if (!o) return error(404, "Not Found.");
  if (auto t = given.find("contentType");
      t != given.end() && !t->is_null() && (!t->is_string() || *t != o->contentType))
    return error(403, "Permission denied. Only PNG or JPEG pictures are stored.");
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage"}) {
    auto v = given.find(k);
    if (v == given.end()) continue;
    if (v->is_null()) {
      o->extra.erase(k);
    } else {
      if (!v->is_string() || v->get<std::string>().size() > 4096)
        return error(400, "Invalid metadata field.");
      o->extra[k] = *v;
    }
  }
  if (auto m = given.find("metadata"); m != given.end()) {
    if (m->is_null()) {
      o->extra.erase("metadata");
    } else {
      if (!m->is_object()) return error(400, "Invalid custom metadata.");
      json custom = o->extra.contains("metadata") && o->extra["metadata"].is_object()
                        ? o->extra["metadata"]
                        : json::object();
      for (auto& [k, v] : m->items()) {
        if (v.is_null()) {
          custom.erase(k);
        } else if (v.is_string() && k.size() <= 256 && v.get<std::string>().size() <= 4096) {
          custom[k] = v;
        } else {
          return error(400, "Invalid custom metadata.");
        }
      }
      if (custom.empty())
        o->extra.erase("metadata");
      else
        o->extra["metadata"] = custom;
    }
  }
  o->metageneration = std::to_string(std::stoll(o->metageneration) + 1);
  o->updated = rfc3339(std::chrono::system_clock::now());
  Statement st(db_,
               "UPDATE storage_objects SET metageneration = ?3, updated = ?4, extra = ?5"
               " WHERE bucket = ?1 AND name = ?2");
  st.bind(1, bucket).bind(2, name).bind(3, o->metageneration).bind(4, o->updated);
  st.bind(5, o->extra.dump());
  if (st.step() != SQLITE_DONE) return error(503, "Storage is busy; try again.");
  StorageResponse r;
  r.body = metadataJson(*o).dump();
  return r;
}

StorageResponse PictureStore::remove(const std::string& bucket, const std::string& name,
                                     const StorageRequest& req) {
  auto uid = signedIn(req);
  if (!uid) return error(401, "Unauthenticated. Sign in to delete.");
  if (name.size() <= uid->size() + 1 || name.compare(0, uid->size(), *uid) != 0 ||
      name[uid->size()] != '/')
    return error(403, "Permission denied. A player deletes only under their own folder.");
  std::string file;
  {
    std::lock_guard lock(mutex_);
    auto o = find(bucket, name);
    if (!o) return error(404, "Not Found.");
    Statement st(db_, "DELETE FROM storage_objects WHERE bucket = ?1 AND name = ?2");
    st.bind(1, bucket).bind(2, name);
    if (st.step() != SQLITE_DONE) return error(503, "Storage is busy; try again.");
    file = o->file;
  }
  if (ownFileName(file)) {
    std::error_code ec;
    std::filesystem::remove(objectDir_ / file, ec);
  }
  StorageResponse r;
  r.status = 204;
  r.contentType.clear();
  return r;
}

std::size_t PictureStore::sweepOrphans() {
  std::lock_guard lock(mutex_);
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(objectDir_, ec)) {
    std::string fname = entry.path().filename().string();
    if (!ownFileName(fname)) continue;
    Statement st(db_, "SELECT 1 FROM storage_objects WHERE file = ?1");
    st.bind(1, fname);
    if (st.step() == SQLITE_ROW) continue;
    std::error_code rec;
    if (std::filesystem::remove(entry.path(), rec)) ++removed;
  }
  return removed;
}

}  // namespace server::storage

// ---- resumable uploads ----

namespace server::storage {

namespace {

constexpr const char* kChunkGranularity = "262144";
// Browser clients read the session's address and state from these.
constexpr const char* kExposed =
    "ETag, Content-Length, X-Goog-Upload-URL, X-Goog-Upload-Status, "
    "X-Goog-Upload-Chunk-Granularity, "
    "X-Goog-Upload-Size-Received";

struct Commands {
  bool start = false, upload = false, finalize = false, query = false, cancel = false,
       unknown = false;
  int count = 0;
};

// "upload, finalize" and the like; names are case-insensitive.
Commands parseCommands(std::string_view text) {
  Commands c;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) continue;
    std::string name = lowerAscii(part);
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

void addState(StorageResponse& r, const UploadSession& s) {
  r.headers.emplace_back("X-Goog-Upload-Status", s.final() ? "final" : "active");
  r.headers.emplace_back("X-Goog-Upload-Size-Received",
                         std::to_string(s.final() || s.finishing ? s.stored : s.bytes.size()));
  r.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
}

// The session's state as the answer: 200 with no body (the metadata once
// final), or an error that still tells the client where the upload stands.
StorageResponse stateAnswer(const UploadSession& s, int status = 200,
                            const std::string& message = {}) {
  StorageResponse r;
  if (status != 200) {
    r = error(status, message);
  } else if (s.final()) {
    r.body = s.metadata;
  } else {
    r.contentType.clear();
  }
  addState(r, s);
  return r;
}

}  // namespace

StorageResponse PictureStore::startUpload(
    const std::string& bucket, const std::vector<std::pair<std::string, std::string>>& params,
    const std::string& uid, const StorageRequest& req) {
  Commands cmd = parseCommands(req.uploadCommand);
  if (!cmd.start || cmd.count != 1)
    return error(400, "A resumable upload begins with X-Goog-Upload-Command: start.");
  json given = json::object();
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    given = json::parse(req.body, nullptr, false);
    if (!given.is_object()) return error(400, "Malformed metadata JSON.");
  }
  std::string name = queryValue(params, "name");
  if (name.empty() && given.contains("name") && given["name"].is_string())
    name = given["name"].get<std::string>();
  std::optional<std::size_t> declared;
  if (!req.uploadLength.empty()) {
    declared = parseCount(req.uploadLength);
    if (!declared) return error(400, "Invalid X-Goog-Upload-Header-Content-Length.");
  }
  if (auto refused = refusal(name, uid, declared.value_or(0))) return *refused;
  if (!validHost(req.host)) return error(400, "Missing or invalid Host header.");

  UploadSession s;
  s.uid = uid;
  s.bucket = bucket;
  s.name = name;
  s.given = given.dump();
  s.declared = declared;
  auto id = uploads_.start(std::move(s));
  if (!id) return error(503, "Too many uploads in progress; try again later.");

  StorageResponse r;
  r.contentType.clear();
  r.headers.emplace_back("X-Goog-Upload-Status", "active");
  r.headers.emplace_back("X-Goog-Upload-URL", "http://" + req.host + "/v0/b/" + codec::percentEncode(bucket) +
                                                  "/o?name=" + codec::percentEncode(name) +
                                                  "&uploadType=resumable&upload_id=" + *id +
                                                  "&upload_protocol=resumable");
  r.headers.emplace_back("X-Goog-Upload-Chunk-Granularity", kChunkGranularity);
  r.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
  return r;
}

StorageResponse PictureStore::continueUpload(const std::string& bucket, const std::string& id,
                                             const std::string& uid, const StorageRequest& req) {
  Commands cmd = parseCommands(req.uploadCommand);
  bool sending = cmd.upload || cmd.finalize;
  if (cmd.unknown || cmd.start || cmd.count == 0 || (cmd.query && cmd.count != 1) ||
      (cmd.cancel && cmd.count != 1))
    return error(400, "X-Goog-Upload-Command must be upload, finalize, query or cancel.");
  std::optional<std::size_t> offset;
  if (sending) {
    offset = parseCount(req.uploadOffset);
    if (!offset) return error(400, "Missing or invalid X-Goog-Upload-Offset.");
  }
  if (!cmd.upload && cmd.finalize && !req.body.empty())
    return error(400, "A finalize without upload carries no bytes.");

  // Decided under the table's lock; the bytes of a finalize are stored after.
  StorageResponse answer;
  bool finish = false;
  bool cancel = false;
  std::string bytes, name, given;
  bool live = uploads_.with(id, [&](UploadSession& s, std::size_t room) -> bool {
    if (s.bucket != bucket) {
      answer = error(404, "No such upload session.");
      return false;
    }
    if (s.uid != uid) {
      answer = error(403, "Permission denied. Only the player who started an upload continues it.");
      return false;
    }
    if (cmd.query) {
      answer = stateAnswer(s);
      return true;
    }
    if (cmd.cancel) {
      cancel = true;
      return true;
    }
    if (s.finishing) {
      answer = stateAnswer(s, 503, "The upload is being stored; ask again shortly.");
      return true;
    }
    if (s.final()) {
      // The answer to a finalize may have been lost; its repeat gets it again.
      answer = cmd.finalize && *offset + req.body.size() == s.stored
                   ? stateAnswer(s)
                   : stateAnswer(s, 400, "The upload is already finished.");
      return true;
    }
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
    if (need > s.held && need - s.held > room) {
      answer = stateAnswer(s, 503, "Too many uploads in progress; try again later.");
      return true;
    }
    if (cmd.finalize && s.declared && total != *s.declared) {
      answer = stateAnswer(s, 400,
                           "The upload has " + std::to_string(total) + " of the " +
                               std::to_string(*s.declared) + " declared bytes.");
      return true;
    }
    s.bytes.reserve(need);
    s.held = std::max(s.held, need);
    s.bytes += req.body;
    if (!cmd.finalize) {
      answer = stateAnswer(s);
      return true;
    }
    finish = true;
    s.finishing = true;
    s.stored = s.bytes.size();
    bytes = std::move(s.bytes);
    s.bytes.clear();
    s.held = 0;
    name = s.name;
    given = s.given;
    return true;
  });
  if (!live) return error(404, "No such upload session.");
  if (cancel) {
    uploads_.cancel(id);
    StorageResponse r;
    r.contentType.clear();
    return r;
  }
  if (!finish) return answer;

  json meta = json::parse(given, nullptr, false);
  if (!meta.is_object()) meta = json::object();
  StorageResponse stored = store(bucket, name, uid, bytes, meta);
  bool ok = stored.status == 200;
  bool retry = stored.status >= 500;
  uploads_.with(id, [&](UploadSession& s, std::size_t) {
    s.finishing = false;
    if (ok) {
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
  if (!ok && !retry) uploads_.cancel(id);
  if (ok) {
    stored.headers.emplace_back("X-Goog-Upload-Status", "final");
    stored.headers.emplace_back("X-Goog-Upload-Size-Received", std::to_string(bytes.size()));
    stored.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
  }
  return stored;
}

}  // namespace server::storage
