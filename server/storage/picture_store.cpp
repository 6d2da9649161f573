/*
 * Stores players' pictures with their metadata and serves them, either as SQLite rows with files
 * in objectDir_ or as PostgreSQL rows that hold the bytes; whether pg_ is set picks the branch. An
 * upload passes the name and owner checks, is decoded and encoded again, is held against the quota
 * and then gets its row. A download needs a token or a signed-in player, and sends bytes not yet
 * marked as re-encoded through ownCopy(). mutex_ guards the connection; find(), pgFind() and
 * quotaRefusalLocked() expect it held. Files are written before their row and deleted after it
 * lets go of them, so an interruption leaves an unreferenced file for sweepOrphans().
 */
#include "server/storage/picture_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "codec/codec.h"
#include "codec/picture.h"
#include "log/log.h"
#include "server/clock.h"
#include "server/store/pg.h"
#include "server/store/pg_storage.h"

namespace server::storage {

using json = nlohmann::json;

// One stored row in memory, for both kinds of store. `file` names the bytes on disk and has no use
// on PostgreSQL; `tokens` is a comma-separated list; `size` and `md5` describe the stored bytes,
// not the upload. find() and pgFind() make sure `extra` is a JSON object, so its fields can be
// looked up without a further check.
struct PictureStore::Object {
  std::string bucket, name, file, generation, metageneration, contentType, md5, created, updated,
      tokens, owner;
  std::int64_t size = 0;
  json extra;  // cacheControl, contentDisposition, contentLanguage, custom metadata
};

// The status goes out twice, as the answer's own and inside the body: 404 with "Not Found." gives
// {"error":{"code":404,"message":"Not Found."}}.
Answer storageError(int status, const std::string& message) {
  Answer r;
  r.status = status;
  r.body = json{{"error", {{"code", status}, {"message", message}}}}.dump();
  return r;
}

namespace {

// The extra field that marks an object's bytes as the server's own copy.
constexpr const char* kOwnCopy = "ownCopy";

bool writeFileDurably(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing file of that name an error instead of overwriting it; 0600 leaves
  // access to the server's own user.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t off = 0;
  while (off < bytes.size()) {
    // write() may take less than it was offered. If 60 of 100 bytes go out, the next pass offers
    // the 40 that start at offset 60.
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since a write that makes no progress would keep the loop going
    // forever.
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  // fsync() comes first because write() alone leaves the data in the system's cache. close()
  // stands on the left of the && below so that the descriptor is closed even when the sync failed.
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Syncing a file does not make its directory entry durable, so the directory is synced as well.
// This is best effort: a failure is not reported.
void syncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// An empty file gives an empty string; nullopt means that opening or reading failed.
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
  // Neither a slash nor a dot passes, so a name read from a row cannot lead out of objectDir_ when
  // joined to it.
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Runs a write to completion; false (with a log line) when SQLite refuses
// it, e.g. still busy after its timeout.
bool ran(db::Statement& st) {
  try {
    st.run();
    return true;
  } catch (const db::SqliteError& e) {
    logging::error("Storage", e.what());
    return false;
  }
}

// A player's own folder holds `name`: "<uid>/...".
bool ownedBy(const std::string& name, const std::string& uid) {
  // The slash has to follow the uid directly and something has to follow the slash. For uid "ab",
  // "ab/x.png" passes, "abc/x.png" has 'c' where the slash belongs, and "ab/" is too short.
  return name.size() > uid.size() + 1 && name.compare(0, uid.size(), uid) == 0 &&
         name[uid.size()] == '/';
}

// Builds the JSON answer from a row. Fields of `extra` are picked by name, so the mark kOwnCopy
// stays inside the server.
json metadataJson(const PictureStore::Object& o) {
  auto slash = o.name.rfind('/');
  // The part after the last slash, for the suggested file name: "ab/pics/me.png" gives "me.png".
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
  // Stored values replace the defaults above, such as the inline disposition. Neither store() nor
  // updateMetadata() puts contentEncoding into `extra`, so "identity" stands unless the row came
  // with another value.
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage", "contentEncoding"})
    if (o.extra.contains(k) && o.extra[k].is_string()) j[k] = o.extra[k];
  if (o.extra.contains("metadata") && o.extra["metadata"].is_object())
    j["metadata"] = o.extra["metadata"];
  return j;
}

}  // namespace

// Goes by the leading bytes, eight for PNG and three for JPEG, and returns an empty string for
// anything else or shorter. A match says nothing about the rest of the data; storedPicture() finds
// that out by decoding it.
std::string pictureType(std::string_view b) {
  static constexpr unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // Plain char may be signed, and then 0x89 or 0xff would compare as a negative number and not
  // match.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8) {
    bool isPng = true;
    for (std::size_t i = 0; i < 8; ++i) isPng = isPng && at(i) == png[i];
    if (isPng) return "image/png";
  }
  if (b.size() >= 3 && at(0) == 0xff && at(1) == 0xd8 && at(2) == 0xff) return "image/jpeg";
  return {};
}

namespace {

// The processor time this thread has used: what a decode costs, however busy
// the machine is with other work.
std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

// Decodes the upload, fits it to kStoredPictureSide and encodes it again, so what is kept comes
// from the pixels and not from the uploaded bytes. On failure `bytes` stays empty and `refusal`
// says why; callers test `bytes`.
StoredPicture storedPicture(std::string_view upload, std::chrono::milliseconds budget) {
  StoredPicture out;
  // The deadline is counted in this thread's processor time, so the stop check has to be called on
  // the same thread to mean anything. Time spent waiting for the processor does not use up the
  // budget.
  const auto until = threadCpuTime() + budget;
  codec::PictureBounds bounds;
  bounds.stop = [until] { return threadCpuTime() > until; };
  codec::Decoded d = codec::decodePicture(upload, bounds);
  if (!d.pixels) {
    out.refusal = d.error;
    return out;
  }
  // From here on the sizes are those of the fitted picture; w and h report these and not the
  // upload's.
  codec::Pixels shown = codec::fitPicture(*d.pixels, kStoredPictureSide);
  // A JPEG stays a JPEG and any other decoded format is written as PNG; the content type below
  // follows the same choice.
  auto bytes =
      d.format == codec::PictureFormat::Jpeg ? codec::encodeJpeg(shown) : codec::encodePng(shown);
  if (!bytes) {
    out.refusal = "the picture could not be written again";
    return out;
  }
  out.bytes = std::move(*bytes);
  out.contentType = d.format == codec::PictureFormat::Jpeg ? "image/jpeg" : "image/png";
  out.w = shown.w;
  out.h = shown.h;
  return out;
}

// Accepts up to 1024 bytes (not characters) of UTF-8 without control characters, made of segments
// between slashes.
bool validObjectName(std::string_view name) {
  if (name.empty() || name.size() > 1024 || !codec::validUtf8(name)) return false;
  for (char c : name) {
    // Without the cast, bytes of multi-byte characters could be negative and be refused as control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    auto seg = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty segment means a slash at the start, at the end or doubled. So "a/b" passes, while
    // "/a", "a/", "a//b" and "a/../b" do not.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Needs the size but not the bytes, and does not touch the store, so it can run before any costly
// work. The first failing test decides the status: a bad name gives 400 before ownership gives 403
// and size gives 413.
std::optional<Answer> uploadRefusal(const std::string& name, const std::string& uid,
                                    std::size_t size) {
  if (name.empty()) return storageError(400, "Missing object name.");
  if (!validObjectName(name)) return storageError(400, "Invalid object name.");
  if (!ownedBy(name, uid))
    return storageError(403, "Permission denied. A player writes only under their own folder.");
  if (size > kMaxObjectBytes) return storageError(413, "Pictures are limited to 1 MiB.");
  return std::nullopt;
}

PictureStore::PictureStore(const std::filesystem::path& database, std::filesystem::path objectDir,
                           UploadLimits uploads)
    : db_(std::in_place, database, "FULL"), objectDir_(std::move(objectDir)), uploads_(uploads) {
  // A directory that already exists sets no error; a real failure ends the constructor, since
  // uploads would have nowhere to go.
  std::error_code ec;
  std::filesystem::create_directories(objectDir_, ec);
  if (ec)
    throw std::runtime_error("Storage: cannot create " + objectDir_.string() + ": " + ec.message());
  // The primary key on bucket and name is what the ON CONFLICT clause in store() relies on.
  db_->exec(
      "CREATE TABLE IF NOT EXISTS storage_objects("
      " bucket TEXT NOT NULL, name TEXT NOT NULL, file TEXT NOT NULL,"
      " generation TEXT NOT NULL, metageneration TEXT NOT NULL, content_type TEXT NOT NULL,"
      " size INTEGER NOT NULL, md5 TEXT NOT NULL, created TEXT NOT NULL, updated TEXT NOT NULL,"
      " tokens TEXT NOT NULL, owner TEXT NOT NULL, extra TEXT NOT NULL,"
      " PRIMARY KEY(bucket, name))");
  // What a player already keeps is summed at every upload.
  db_->exec("CREATE INDEX IF NOT EXISTS storage_objects_owner ON storage_objects(owner)");
}

// Leaves db_ and objectDir_ unset, so methods have to test pg_ before they touch either.
PictureStore::PictureStore(const OnStore& store, UploadLimits uploads)
    : pg_(std::make_unique<store::PgConnection>(store.url)), uploads_(uploads) {
  store::ensureStorageTables(*pg_);
  uploads_.useStore(store.url, store.leadsTimedWork);
}

// Defined where store::PgConnection is a complete type, which destroying the unique_ptr requires.
PictureStore::~PictureStore() = default;

namespace {

// pgFind() reads these by position, 0 to 9, with the bytes following as column 10. A column added
// in between shifts the numbers there.
constexpr const char* kPgObjectColumns =
    "generation, metageneration, content_type, size, md5, created, updated, tokens, owner, extra";

}  // namespace

// The caller holds mutex_. With `forUpdate` it also needs an open transaction, since the row lock
// lasts until that ends.
std::optional<PictureStore::Object> PictureStore::pgFind(const std::string& bucket,
                                                         const std::string& name,
                                                         std::string* bytes, bool forUpdate) {
  // Text that PostgreSQL cannot hold cannot name a stored row, so this is a plain miss instead of
  // a failing query.
  if (!store::storableText(bucket) || !store::storableText(name)) return std::nullopt;
  pg_->ensure();
  // The bytes are fetched on request, so a metadata lookup does not carry the picture along. NULL
  // takes their place and keeps the column count the same.
  auto r = pg_->query(std::string("SELECT ") + kPgObjectColumns + (bytes ? ", bytes" : ", NULL") +
                          " FROM storage_objects WHERE bucket = $1 AND name = $2" +
                          (forUpdate ? " FOR UPDATE" : ""),
                      {bucket, name});
  if (r.rows() == 0) return std::nullopt;
  Object o;
  o.bucket = bucket;
  o.name = name;
  o.generation = r.text(0, 0);
  o.metageneration = r.text(0, 1);
  o.contentType = r.text(0, 2);
  o.size = r.integer(0, 3);
  o.md5 = r.text(0, 4);
  o.created = r.text(0, 5);
  o.updated = r.text(0, 6);
  o.tokens = r.text(0, 7);
  o.owner = r.text(0, 8);
  // Parsed without exceptions. Unreadable text becomes an empty object, so the mark kOwnCopy is
  // gone too and the next download encodes the picture again.
  o.extra = json::parse(r.text(0, 9), nullptr, false);
  if (!o.extra.is_object()) o.extra = json::object();
  if (bytes) {
    auto b = store::byteaValue(r.text(0, 10));
    if (!b) throw store::PgError("an object's bytes came back unreadable", false);
    *bytes = std::move(*b);
  }
  return o;
}

// SQLite takes any bucket name; the limit on text applies to PostgreSQL.
bool PictureStore::storableBucket(const std::string& bucket) const {
  return !pg_ || store::storableText(bucket);
}

// sum() over no rows is NULL, so a player without pictures needs the coalesce to count as 0.
std::uint64_t PictureStore::pgUsed(const std::string& uid) {
  pg_->ensure();
  auto r = pg_->query("SELECT coalesce(sum(size), 0) FROM storage_objects WHERE owner = $1", {uid});
  return static_cast<std::uint64_t>(r.integer(0, 0));
}

// One transaction from the quota check to the write, holding the player's
// lock: two processes storing pictures of one player take turns, so the
// second sees what the first added and together they never pass the quota.
Answer PictureStore::pgStore(Object o, std::string_view bytes) {
  if (!store::storableText(o.bucket)) return storageError(400, "Invalid bucket name.");
  std::lock_guard lock(mutex_);
  try {
    pg_->ensure();
    store::PgTransaction t(*pg_);
    // A transaction-level lock: PostgreSQL releases it at commit or rollback, so the early return
    // below needs no unlock. Its key comes from the owner, so it also covers uploads under
    // different names, which a row lock would not.
    pg_->query("SELECT pg_advisory_xact_lock($1, $2)",
               {std::to_string(store::kPictureOwnerLockClass),
                std::to_string(store::pictureOwnerLockKey(o.owner))});
    if (auto over = quotaRefusalLocked(o.bucket, o.name, o.owner, bytes.size())) return *over;
    // FOR UPDATE keeps an existing row from changing between reading its tokens and replacing it.
    auto old = pgFind(o.bucket, o.name, nullptr, true);
    // Links already handed out keep working when a picture is replaced.
    o.tokens = old ? old->tokens : codec::randomUuid();
    // `tokens` is missing from the DO UPDATE list, so a replaced row keeps its own and the value
    // passed here counts for a new row.
    pg_->query(
        "INSERT INTO storage_objects(bucket, name, generation, metageneration, content_type, size,"
        " md5, created, updated, tokens, owner, extra, bytes)"
        " VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::bytea)"
        " ON CONFLICT (bucket, name) DO UPDATE SET generation = excluded.generation,"
        " metageneration = excluded.metageneration, content_type = excluded.content_type,"
        " size = excluded.size, md5 = excluded.md5, created = excluded.created,"
        " updated = excluded.updated, owner = excluded.owner, extra = excluded.extra,"
        " bytes = excluded.bytes",
        {o.bucket, o.name, o.generation, o.metageneration, o.contentType, std::to_string(o.size),
         o.md5, o.created, o.updated, o.tokens, o.owner, o.extra.dump(), store::byteaParam(bytes)});
    t.commit();
  } catch (const store::PgError& e) {
    // Nothing was stored; a resumable upload keeps its bytes for another try.
    logging::error("Storage", e.what());
    return storageError(503, "Storage is busy; try again.");
  }
  Answer r;
  r.body = metadataJson(o).dump();
  return r;
}

// The SQLite counterpart of pgFind(), with the file name in place of the bytes. The caller holds
// mutex_, and the positions below follow the SELECT list.
std::optional<PictureStore::Object> PictureStore::find(const std::string& bucket,
                                                       const std::string& name) {
  db::StatementUse st(db_->cached(
      "SELECT file, generation, metageneration, content_type, size, md5, created, updated, tokens,"
      " owner, extra FROM storage_objects WHERE bucket = ?1 AND name = ?2"));
  st->bind(1, bucket).bind(2, name);
  if (!st->step()) return std::nullopt;
  Object o;
  o.bucket = bucket;
  o.name = name;
  o.file = st->text(0);
  o.generation = st->text(1);
  o.metageneration = st->text(2);
  o.contentType = st->text(3);
  o.size = st->integer(4);
  o.md5 = st->text(5);
  o.created = st->text(6);
  o.updated = st->text(7);
  o.tokens = st->text(8);
  o.owner = st->text(9);
  o.extra = json::parse(st->text(10), nullptr, false);
  if (!o.extra.is_object()) o.extra = json::object();
  return o;
}

// Takes mutex_ itself, so it must not be called with the mutex held; that is what
// quotaRefusalLocked() is for. A quota_ of 0 means no limit.
std::optional<Answer> PictureStore::quotaRefusal(const std::string& bucket, const std::string& name,
                                                 const std::string& uid, std::size_t size) {
  if (!quota_) return std::nullopt;
  std::lock_guard lock(mutex_);
  return quotaRefusalLocked(bucket, name, uid, size);
}

// Adds up what the player owns, leaves out the picture about to be replaced and tests whether the
// new size still fits. It gives no reservation: the result holds while the caller keeps the mutex,
// and on PostgreSQL the owner's lock as well.
std::optional<Answer> PictureStore::quotaRefusalLocked(const std::string& bucket,
                                                       const std::string& name,
                                                       const std::string& uid, std::size_t size) {
  if (!quota_) return std::nullopt;
  std::int64_t used = 0;
  if (pg_) {
    used = static_cast<std::int64_t>(pgUsed(uid));
    // Replacing a picture frees its old size. With a quota of 1000 and 900 in use, 300 of them
    // under this name, a new picture of 350 fits: 600 + 350 = 950.
    if (auto old = pgFind(bucket, name); old && old->owner == uid) used -= old->size;
  } else {
    db::StatementUse st(
        db_->cached("SELECT COALESCE(SUM(size), 0) FROM storage_objects WHERE owner = ?1"));
    st->bind(1, uid);
    used = st->step() ? st->integer(0) : 0;
    if (auto old = find(bucket, name); old && old->owner == uid) used -= old->size;
  }
  // The cast below would turn a negative sum into a huge one and refuse the upload.
  if (used < 0) used = 0;
  if (static_cast<std::uint64_t>(used) + size <= quota_) return std::nullopt;
  return storageError(402, "Storage quota exceeded: a player keeps at most " +
                               std::to_string(quota_) + " bytes of pictures (" +
                               std::to_string(used) + " in use).");
}

// `given` is the uploader's metadata; a value that is no JSON object simply has none of the fields
// looked for. Checks run from cheap to costly: name and size, leading bytes, decoding, quota.
Answer PictureStore::store(const std::string& bucket, const std::string& name,
                           const std::string& uid, std::string_view upload, const json& given) {
  if (auto refused = uploadRefusal(name, uid, upload.size())) return *refused;
  if (pictureType(upload).empty())
    return storageError(403, "Permission denied. Only PNG or JPEG pictures are stored.");
  // What is kept, and counted against the quota, is the server's own copy.
  StoredPicture picture = storedPicture(upload);
  if (picture.bytes.empty()) {
    logging::warning("Storage", "refused a picture of " + uid + ": " + picture.refusal);
    return storageError(400, "The picture was refused: " + picture.refusal + ".");
  }
  const std::string_view bytes = picture.bytes;
  const std::string& type = picture.contentType;
  // Checked before the bytes go to disk, and again with the row below.
  if (auto over = quotaRefusal(bucket, name, uid, bytes.size())) return *over;

  json extra = json::object();
  // Copied by name, so other fields the uploader sends do not reach the row.
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage"})
    if (given.contains(k) && given[k].is_string()) extra[k] = given[k];
  if (given.contains("metadata") && given["metadata"].is_object()) {
    json custom = json::object();
    // Entries that are not text or are too long are dropped here without an error, while
    // updateMetadata() refuses the request for them.
    for (auto& [k, v] : given["metadata"].items())
      if (v.is_string() && k.size() <= 256 && v.get<std::string>().size() <= 4096) custom[k] = v;
    if (!custom.empty()) extra["metadata"] = custom;
  }

  auto now = std::chrono::system_clock::now();
  std::string stamp = rfc3339(now);
  Object o;
  o.bucket = bucket;
  o.name = name;
  // 16 random bytes written as 32 hex digits, the form ownFileName() accepts. A replacement gets a
  // new file, so the old bytes stay intact until the row has moved on.
  o.file = codec::randomHex(16);
  // Microseconds since 1970, which sets a replacement apart from the picture before it.
  o.generation = std::to_string(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
  o.metageneration = "1";
  o.contentType = type;
  o.size = static_cast<std::int64_t>(bytes.size());
  // Taken over the re-encoded bytes, so it will not match a hash the uploader made of their own
  // file.
  o.md5 = codec::base64(codec::md5(bytes));
  o.created = stamp;
  o.updated = stamp;
  o.owner = uid;
  o.extra = extra;
  // Marks the bytes as the server's own (not shown in the metadata).
  o.extra[kOwnCopy] = true;
  // Has to branch off before the file is written: on PostgreSQL there is no object directory and
  // the bytes go into the row.
  if (pg_) return pgStore(std::move(o), bytes);

  // Bytes first, durably, under a name nobody chose; then the row that makes
  // them visible. A crash in between leaves only an orphan file.
  auto path = objectDir_ / o.file;
  if (!writeFileDurably(path, bytes)) {
    std::error_code ec;
    // A failed write may have left part of the file behind.
    std::filesystem::remove(path, ec);
    return storageError(500, "Could not store the object.");
  }
  // Before the row is written: otherwise a crash could keep the row and lose the directory entry
  // it points to.
  syncDir(objectDir_);

  std::string oldFile;
  {
    std::lock_guard lock(mutex_);
    // Concurrent uploads of one player may each have fitted alone.
    if (auto over = quotaRefusalLocked(bucket, name, uid, bytes.size())) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return *over;
    }
    auto old = find(bucket, name);
    // Links already handed out keep working when a picture is replaced.
    o.tokens = old ? old->tokens : codec::randomUuid();
    // Remembered now because the row is about to name the new file; the old one is deleted after
    // that has succeeded.
    if (old) oldFile = old->file;
    db::StatementUse st(db_->cached(
        "INSERT INTO storage_objects(bucket, name, file, generation, metageneration, content_type,"
        " size, md5, created, updated, tokens, owner, extra)"
        " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"
        " ON CONFLICT(bucket, name) DO UPDATE SET file=excluded.file,"
        " generation=excluded.generation, metageneration=excluded.metageneration,"
        " content_type=excluded.content_type, size=excluded.size, md5=excluded.md5,"
        " created=excluded.created, updated=excluded.updated, owner=excluded.owner,"
        " extra=excluded.extra"));
    st->bind(1, o.bucket).bind(2, o.name).bind(3, o.file).bind(4, o.generation);
    st->bind(5, o.metageneration).bind(6, o.contentType).bind(7, o.size).bind(8, o.md5);
    st->bind(9, o.created).bind(10, o.updated).bind(11, o.tokens).bind(12, o.owner);
    st->bind(13, o.extra.dump());
    // The old row and its file are untouched at this point, so a failed write costs just the new
    // file.
    if (!ran(*st)) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return storageError(503, "Storage is busy; try again.");
    }
  }
  // Empty when nothing was replaced. The picture is already stored, so an error here is ignored
  // and the leftover is one for sweepOrphans().
  if (!oldFile.empty() && ownFileName(oldFile)) {
    std::error_code ec;
    std::filesystem::remove(objectDir_ / oldFile, ec);
  }
  Answer r;
  r.body = metadataJson(o).dump();
  return r;
}

// Handles a picture whose row lacks the mark kOwnCopy: encodes it again, writes the result back
// and returns it, with `o` changed to describe the new bytes. A picture that can no longer be
// decoded is deleted and gives nullopt. Generation and metageneration stay as they were.
std::optional<std::string> PictureStore::ownCopy(Object& o, const std::string& kept) {
  // Decoded before mutex_ is taken, so other requests go on meanwhile. The row may change in that
  // time, which is why the statements below also compare the old md5 or file name.
  StoredPicture copy = storedPicture(kept);
  // Copied first, because `o` is overwritten further down while the WHERE clauses need the values
  // that were read.
  const std::string oldMd5 = o.md5, oldFile = o.file;
  std::lock_guard lock(mutex_);
  if (copy.bytes.empty()) {
    logging::warning("Storage",
                     "removed a picture kept from before that is refused now: " + copy.refusal);
    if (pg_) {
      try {
        pg_->ensure();
        pg_->query("DELETE FROM storage_objects WHERE bucket = $1 AND name = $2 AND md5 = $3",
                   {o.bucket, o.name, oldMd5});
      } catch (const store::PgError& e) {
        logging::error("Storage", e.what());  // removed at another download
      }
      return std::nullopt;
    }
    db::StatementUse st(
        db_->cached("DELETE FROM storage_objects WHERE bucket = ?1 AND name = ?2 AND file = ?3"));
    st->bind(1, o.bucket).bind(2, o.name).bind(3, oldFile);
    // One changed row means the row read was still there and is now gone, so its file has no owner
    // left. The count belongs to the connection's latest change, so it has to be read before
    // mutex_ is released.
    if (ran(*st) && sqlite3_changes(db_->handle()) == 1 && ownFileName(oldFile)) {
      std::error_code ec;
      std::filesystem::remove(objectDir_ / oldFile, ec);
    }
    return std::nullopt;
  }
  o.contentType = copy.contentType;
  o.size = static_cast<std::int64_t>(copy.bytes.size());
  o.md5 = codec::base64(codec::md5(copy.bytes));
  o.extra[kOwnCopy] = true;
  // Only the row read is changed: a picture replaced meanwhile stays as it is.
  if (pg_) {
    // An update that fails or matches no row does not stop the download: the caller still gets the
    // new bytes.
    try {
      pg_->ensure();
      pg_->query(
          "UPDATE storage_objects SET content_type = $4, size = $5, md5 = $6, extra = $7,"
          " bytes = $8::bytea WHERE bucket = $1 AND name = $2 AND md5 = $3",
          {o.bucket, o.name, oldMd5, o.contentType, std::to_string(o.size), o.md5, o.extra.dump(),
           store::byteaParam(copy.bytes)});
    } catch (const store::PgError& e) {
      logging::error("Storage", e.what());  // served all the same; written next time
    }
    return std::move(copy.bytes);
  }
  // A new name here too, so the old file stays readable for as long as the row points to it.
  o.file = codec::randomHex(16);
  if (!writeFileDurably(objectDir_ / o.file, copy.bytes)) {
    std::error_code ec;
    std::filesystem::remove(objectDir_ / o.file, ec);
    return std::move(copy.bytes);  // served all the same; written again next time
  }
  syncDir(objectDir_);
  db::StatementUse st(db_->cached(
      "UPDATE storage_objects SET file = ?4, content_type = ?5, size = ?6, md5 = ?7, extra = ?8"
      " WHERE bucket = ?1 AND name = ?2 AND file = ?3"));
  st->bind(1, o.bucket).bind(2, o.name).bind(3, oldFile).bind(4, o.file);
  st->bind(5, o.contentType).bind(6, o.size).bind(7, o.md5).bind(8, o.extra.dump());
  // False when the statement failed or when the row had been replaced or deleted since it was
  // read.
  const bool moved = ran(*st) && sqlite3_changes(db_->handle()) == 1;
  std::error_code ec;
  // Deletes whichever file the row does not name: the old one after a successful move, the new one
  // otherwise. download() has already checked the old name with ownFileName().
  std::filesystem::remove(objectDir_ / (moved ? oldFile : o.file), ec);
  return std::move(copy.bytes);
}

// Any signed-in player may read, not just the owner. Without a body the status still tells whether
// the object exists.
Answer PictureStore::metadata(const std::string& bucket, const std::string& name, const Uid& uid,
                              bool withBody) {
  if (!uid) return storageError(401, "Unauthenticated. Sign in to read object metadata.");
  std::optional<Object> o;
  {
    std::lock_guard lock(mutex_);
    // Copied out under the mutex, so the JSON is built after it is released.
    o = pg_ ? pgFind(bucket, name) : find(bucket, name);
  }
  if (!o) return storageError(404, "Not Found.");
  Answer r;
  r.body = metadataJson(*o).dump();
  if (!withBody) r.body.clear();
  return r;
}

// A matching download token is enough without signing in, and a signed-in player needs no token.
Answer PictureStore::download(const std::string& bucket, const std::string& name,
                              const std::string& token, const Uid& uid, bool withBody) {
  std::optional<Object> o;
  std::string stored;  // the bytes, on a PostgreSQL store
  {
    std::lock_guard lock(mutex_);
    // On PostgreSQL the bytes come with the row in one query, so the two belong together.
    o = pg_ ? pgFind(bucket, name, &stored) : find(bucket, name);
  }
  bool tokenOk = false;
  // An empty token is not compared at all; it could otherwise match an empty list entry.
  if (o && !token.empty()) {
    std::string_view list = o->tokens;
    while (!list.empty() && !tokenOk) {
      // Walks the list entry by entry. For "a1,b2" and the token "b2" the first pass compares "a1"
      // and leaves "b2", and the second one matches. Entries are compared whole, so "b" would not
      // do.
      auto comma = list.find(',');
      tokenOk = list.substr(0, comma) == token;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  if (!tokenOk) {
    // Without a valid token, only a signed-in player reads; a missing object
    // is not revealed to anyone else.
    if (!uid) return storageError(token.empty() ? 401 : 403, "Permission denied.");
    if (!o) return storageError(404, "Not Found.");
  }
  if (!o) return storageError(404, "Not Found.");
  std::optional<std::string> bytes;
  if (pg_) {
    bytes = std::move(stored);
  } else {
    // The name comes from the row, so it is checked before it becomes part of a path.
    if (!ownFileName(o->file)) return storageError(500, "Internal error.");
    bytes = readFile(objectDir_ / o->file);
  }
  if (!bytes) {
    logging::error("Storage", "object file missing for " + o->bucket);
    return storageError(500, "Internal error.");
  }
  // A missing mark reads as false. ownCopy() changes *o along with the bytes, so the content type
  // and ETag below describe what is sent.
  if (!o->extra.value(kOwnCopy, false)) {
    bytes = ownCopy(*o, *bytes);
    if (!bytes) return storageError(404, "Not Found.");
  }
  Answer r;
  r.contentType = o->contentType;
  // Without a body the headers stay the same as for a full download.
  r.body = withBody ? std::move(*bytes) : std::string();
  r.headers.emplace_back("Cache-Control", "private, max-age=0");
  // The quotes are part of the ETag syntax.
  r.headers.emplace_back("ETag", "\"" + o->md5 + "\"");
  // The stored type is the only one a reader may take the bytes for.
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

// Names and folders under `prefix`, in name order, a page at a time. The page
// token is the last name handed out (hex), or a folder followed by 0xFF, a
// byte no UTF-8 name holds, so the next page starts after everything in it.
Answer PictureStore::list(const std::string& bucket, const Uid& uid, const ListQuery& query) {
  if (!uid) return storageError(401, "Unauthenticated. Sign in to list objects.");
  const std::string& prefix = query.prefix;
  const std::string& delimiter = query.delimiter;
  if (!codec::validUtf8(prefix) || prefix.size() > 1024 || delimiter.size() > 1)
    return storageError(400, "Invalid prefix or delimiter.");
  std::size_t maxResults = 1000;
  if (const std::string& m = query.maxResults; !m.empty()) {
    // At most four digits, so stoul() can neither fail nor overflow; "0" and "1001" get past this
    // test and are caught by the range check.
    if (m.size() > 4 || m.find_first_not_of("0123456789") != std::string::npos)
      return storageError(400, "Invalid maxResults.");
    maxResults = std::stoul(m);
    if (maxResults < 1 || maxResults > 1000) return storageError(400, "maxResults is 1 to 1000.");
  }
  std::string after;
  if (const std::string& t = query.pageToken; !t.empty()) {
    auto decoded = codec::hexDecode(t);
    if (!decoded) return storageError(400, "Invalid page token.");
    after = *decoded;
  }
  json items = json::array(), prefixes = json::array();
  // `last` is the entry handed out most recently, a name or a folder. It serves both to fold a
  // folder's names together and to build the next page token.
  std::string last, next;
  bool lastIsFolder = false;
  std::size_t count = 0;
  // One name at a time, in order: from SQLite as it steps, from PostgreSQL
  // a page (and one more row) at a time.
  std::vector<std::string> pgNames;
  std::size_t pgAt = 0;
  if (pg_) {
    // A token after a folder ends in 0xFF, which no text holds: it asks for
    // the names after the folder that do not start with it.
    bool afterFolder = !after.empty() && after.back() == '\xff';
    // The marker byte is cut off before the text goes to PostgreSQL; `afterFolder` carries its
    // meaning into the query, where names starting with the folder are left out. A NULL limit
    // there means no limit.
    std::string from = afterFolder ? after.substr(0, after.size() - 1) : after;
    if (!store::storableText(from)) return storageError(400, "Invalid page token.");
    if (!store::storableText(bucket) || !store::storableText(prefix))
      return storageError(400, "Invalid prefix or delimiter.");
    std::lock_guard lock(mutex_);
    pg_->ensure();
    // Folders fold many names into one entry, so the page is read until it
    // is full rather than with a LIMIT.
    auto r = pg_->query(
        "SELECT name FROM storage_objects WHERE bucket = $1 AND name > $2 AND name >= $3 "
        "AND starts_with(name, $3) AND NOT ($4 AND starts_with(name, $2)) ORDER BY name "
        "LIMIT $5",
        {bucket, from, prefix, afterFolder ? "t" : "f",
         delimiter.empty() ? store::PgParam(std::to_string(maxResults + 1)) : std::nullopt});
    // Copied out, so the loop below needs neither the connection nor the mutex on this path. The
    // one row beyond the page is what shows that another page exists.
    for (int i = 0; i < r.rows(); ++i) pgNames.emplace_back(r.text(i, 0));
  }
  {
    // Locked just for SQLite, whose statement is stepped inside the loop. The statement is
    // declared after the lock, so it is released before the mutex is.
    std::unique_lock lock(mutex_, std::defer_lock);
    std::optional<db::StatementUse> st;
    if (!pg_) {
      lock.lock();
      // SQLite compares text byte by byte here, so a token ending in 0xFF sorts after the names in
      // that folder and the next page skips them without a further condition.
      st.emplace(db_->cached(
          "SELECT name FROM storage_objects WHERE bucket = ?1 AND name > ?2 AND name >= ?3"
          " ORDER BY name"));
      (*st)->bind(1, bucket).bind(2, after).bind(3, prefix);
    }
    while (pg_ ? pgAt < pgNames.size() : (*st)->step()) {
      std::string name = pg_ ? std::move(pgNames[pgAt++]) : (*st)->text(0);
      // The names come in order and start at the prefix, so the first one without it ends the
      // matches.
      if (name.compare(0, prefix.size(), prefix) != 0) break;
      std::string folder;
      if (!delimiter.empty()) {
        // The search starts behind the prefix, so a delimiter inside it does not count. With
        // prefix "ab/" and delimiter "/", "ab/pics/x.png" folds into "ab/pics/", while "ab/x.png"
        // has no folder and is an item.
        auto d = name.find(delimiter[0], prefix.size());
        if (d != std::string::npos) folder = name.substr(0, d + 1);
      }
      // Names of one folder follow each other in the order, so comparing with the last entry is
      // enough to list the folder once.
      if (!folder.empty() && folder == last) continue;
      // Tested after the folding, so more names of the last folder do not open another page. With
      // a limit of 2 and the names a, b and c, reaching c sets the token to the hex of "b"; with
      // just a and b there is no token.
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
  Answer r;
  r.body = answer.dump();
  return r;
}

// The owner changes the descriptive fields; null removes one. The content type
// stays the one read from the bytes.
Answer PictureStore::updateMetadata(const std::string& bucket, const std::string& name,
                                    const Uid& uid, std::string_view body) {
  if (!uid) return storageError(401, "Unauthenticated. Sign in to change metadata.");
  if (!ownedBy(name, *uid))
    return storageError(403, "Permission denied. A player changes only their own objects.");
  // An empty body counts as an empty object: no field changes, but metageneration and the update
  // time still move on.
  json given = json::parse(body.empty() ? std::string_view("{}") : body, nullptr, false);
  if (!given.is_object()) return storageError(400, "Malformed metadata JSON.");
  if (pg_ && !store::storableText(bucket)) return storageError(404, "Not Found.");
  std::lock_guard lock(mutex_);
  // On a shared store the row stays locked from its read to the update, so
  // that changes on two processes each count.
  std::optional<store::PgTransaction> pgt;
  // The transaction is declared after the lock, so an early return ends it, uncommitted, while
  // mutex_ is still held.
  if (pg_) {
    pg_->ensure();
    pgt.emplace(*pg_);
  }
  auto o = pg_ ? pgFind(bucket, name, nullptr, true) : find(bucket, name);
  if (!o) return storageError(404, "Not Found.");
  // A client may send back the type it was given, or null; any other value is refused.
  if (auto t = given.find("contentType");
      t != given.end() && !t->is_null() && (!t->is_string() || *t != o->contentType))
    return storageError(403, "Permission denied. Only PNG or JPEG pictures are stored.");
  for (const char* k : {"cacheControl", "contentDisposition", "contentLanguage"}) {
    auto v = given.find(k);
    if (v == given.end()) continue;
    if (v->is_null()) {
      o->extra.erase(k);
    } else {
      if (!v->is_string() || v->get<std::string>().size() > 4096)
        return storageError(400, "Invalid metadata field.");
      o->extra[k] = *v;
    }
  }
  if (auto m = given.find("metadata"); m != given.end()) {
    if (m->is_null()) {
      o->extra.erase("metadata");
    } else {
      if (!m->is_object()) return storageError(400, "Invalid custom metadata.");
      // Starts from the stored entries, so keys the request does not mention survive.
      // {"a":"1","b":"2"} changed by {"a":null,"c":"3"} becomes {"b":"2","c":"3"}.
      json custom = o->extra.contains("metadata") && o->extra["metadata"].is_object()
                        ? o->extra["metadata"]
                        : json::object();
      for (auto& [k, v] : m->items()) {
        if (v.is_null()) {
          custom.erase(k);
        } else if (v.is_string() && k.size() <= 256 && v.get<std::string>().size() <= 4096) {
          custom[k] = v;
        } else {
          // Everything so far happened in memory, so entries accepted before this one are not
          // stored either.
          return storageError(400, "Invalid custom metadata.");
        }
      }
      if (custom.empty())
        o->extra.erase("metadata");
      else
        o->extra["metadata"] = custom;
    }
  }
  // Counts metadata changes: store() writes "1", so the first change gives "2". The generation
  // stays, since the bytes are the same.
  o->metageneration = std::to_string(std::stoll(o->metageneration) + 1);
  o->updated = rfc3339(std::chrono::system_clock::now());
  if (pg_) {
    pg_->query(
        "UPDATE storage_objects SET metageneration = $3, updated = $4, extra = $5"
        " WHERE bucket = $1 AND name = $2",
        {bucket, name, o->metageneration, o->updated, o->extra.dump()});
    pgt->commit();
    Answer r;
    r.body = metadataJson(*o).dump();
    return r;
  }
  db::StatementUse st(
      db_->cached("UPDATE storage_objects SET metageneration = ?3, updated = ?4, extra = ?5"
                  " WHERE bucket = ?1 AND name = ?2"));
  st->bind(1, bucket).bind(2, name).bind(3, o->metageneration).bind(4, o->updated);
  st->bind(5, o->extra.dump());
  if (!ran(*st)) return storageError(503, "Storage is busy; try again.");
  Answer r;
  r.body = metadataJson(*o).dump();
  return r;
}

// Deletes under the player's own folder, going by the object's name and not by the row's owner
// column.
Answer PictureStore::remove(const std::string& bucket, const std::string& name, const Uid& uid) {
  if (!uid) return storageError(401, "Unauthenticated. Sign in to delete.");
  if (!ownedBy(name, *uid))
    return storageError(403, "Permission denied. A player deletes only under their own folder.");
  std::string file;
  if (pg_) {
    if (!store::storableText(bucket)) return storageError(404, "Not Found.");
    std::lock_guard lock(mutex_);
    pg_->ensure();
    // The row holds the bytes here, so one statement removes both; no affected row means there was
    // no such object.
    if (pg_->query("DELETE FROM storage_objects WHERE bucket = $1 AND name = $2", {bucket, name})
            .affected() == 0)
      return storageError(404, "Not Found.");
    Answer r;
    r.status = 204;
    // A 204 answer has no body, so it names no content type.
    r.contentType.clear();
    return r;
  }
  {
    std::lock_guard lock(mutex_);
    auto o = find(bucket, name);
    if (!o) return storageError(404, "Not Found.");
    db::StatementUse st(db_->cached("DELETE FROM storage_objects WHERE bucket = ?1 AND name = ?2"));
    st->bind(1, bucket).bind(2, name);
    if (!ran(*st)) return storageError(503, "Storage is busy; try again.");
    // Kept for after the locked block: the file may go once no row names it.
    file = o->file;
  }
  if (ownFileName(file)) {
    std::error_code ec;
    std::filesystem::remove(objectDir_ / file, ec);
  }
  Answer r;
  r.status = 204;
  r.contentType.clear();
  return r;
}

// Deletes files no row refers to and returns how many went. store() writes its file before it
// takes mutex_ to add the row, so holding the mutex here does not cover an upload in progress:
// such a file still looks like an orphan. The sweep therefore has to run while no uploads do.
std::size_t PictureStore::sweepOrphans() {
  if (pg_) return 0;
  std::lock_guard lock(mutex_);
  std::size_t removed = 0;
  std::error_code ec;
  // If the directory cannot be opened, the error code is set, the loop has no entries and the
  // result is 0.
  for (const auto& entry : std::filesystem::directory_iterator(objectDir_, ec)) {
    std::string fname = entry.path().filename().string();
    // Files the store did not name are left alone.
    if (!ownFileName(fname)) continue;
    db::StatementUse st(db_->cached("SELECT 1 FROM storage_objects WHERE file = ?1"));
    st->bind(1, fname);
    if (st->step()) continue;
    std::error_code rec;
    // Counts files really removed; one that cannot be deleted is passed over and found again by
    // the next sweep.
    if (std::filesystem::remove(entry.path(), rec)) ++removed;
  }
  return removed;
}

}  // namespace server::storage
