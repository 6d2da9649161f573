/*
 * Creates the PostgreSQL tables for stored objects and unfinished uploads, and converts values for
 * queries on them. Only ensureStorageTables talks to the database. The other functions work on
 * their argument alone: byteaParam and byteaValue carry bytes as hex text, storableText screens
 * strings, and pictureOwnerLockKey turns a uid into a lock number.
 */
#include "server/store/pg_storage.h"

#include <string>

#include "codec/codec.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"

namespace server::store {

// The product wraps modulo 2^32 and the cast can make it negative: an empty uid gives 2166136261,
// returned as -2128831035. Processes sharing a store must compute the same key, or they no longer
// exclude each other.
std::int32_t pictureOwnerLockKey(std::string_view uid) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : uid) h = (h ^ ch) * 16777619u;
  return static_cast<std::int32_t>(h);
}

void ensureStorageTables(PgConnection& c) {
  ensureSchema(c);
  // This lock belongs to the session, not to a transaction, so an error does not release it and
  // both ways out must unlock.
  c.query("SELECT pg_advisory_lock($1)", {std::to_string(kSchemaLock)});
  try {
    // Names compare byte by byte (collation "C"), as listing a page at a
    // time needs.
    c.exec(
        "CREATE TABLE IF NOT EXISTS storage_objects(bucket text COLLATE \"C\" NOT NULL, "
        "name text COLLATE \"C\" NOT NULL, generation text NOT NULL, metageneration text NOT NULL, "
        "content_type text NOT NULL, size bigint NOT NULL, md5 text NOT NULL, "
        "created text NOT NULL, updated text NOT NULL, tokens text NOT NULL, owner text NOT NULL, "
        "extra text NOT NULL, bytes bytea NOT NULL, PRIMARY KEY(bucket, name));"
        "CREATE INDEX IF NOT EXISTS storage_objects_owner ON storage_objects(owner);"
        "CREATE TABLE IF NOT EXISTS upload_sessions(id text PRIMARY KEY, uid text NOT NULL, "
        "bucket text NOT NULL, name text NOT NULL, given text NOT NULL, declared bigint, "
        "bytes bytea NOT NULL, held bigint NOT NULL, metadata text NOT NULL, "
        "stored bigint NOT NULL, finishing boolean NOT NULL, used timestamptz NOT NULL);"
        "CREATE INDEX IF NOT EXISTS upload_sessions_uid ON upload_sessions(uid);");
  } catch (...) {
    c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
    throw;
  }
  c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
}

std::string byteaParam(std::string_view bytes) {
  return "\\x" + codec::hex(bytes);
}

// Text without the \x prefix gives nullopt, not an empty value.
std::optional<std::string> byteaValue(std::string_view text) {
  if (!text.starts_with("\\x")) return std::nullopt;
  return codec::hexDecode(text.substr(2));
}

bool storableText(std::string_view s) {
  return s.find('\0') == std::string_view::npos && codec::validUtf8(s);
}

}  // namespace server::store
