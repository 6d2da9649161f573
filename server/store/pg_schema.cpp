#include "server/store/pg_schema.h"

#include <stdexcept>
#include <string>

#include "server/data_folder.h"
#include "server/store/pg.h"

namespace server::store {

namespace {

// The store's layout version, given to a store that has none (one made
// before versions, or a new one); a store of another version is refused
// before anything in it is touched.
void checkVersion(PgConnection& c) {
  c.exec("CREATE TABLE IF NOT EXISTS settings(name text PRIMARY KEY, value text NOT NULL)");
  const std::string mine = std::to_string(kSchemaVersion);
  c.query("INSERT INTO settings(name, value) VALUES('schema_version', $1) ON CONFLICT DO NOTHING",
          {mine});
  auto r = c.query("SELECT value FROM settings WHERE name = 'schema_version'");
  const std::string theirs = r.rows() ? std::string(r.text(0, 0)) : std::string();
  if (theirs == mine) return;
  int v = 0;
  try {
    v = std::stoi(theirs);
  } catch (const std::exception&) {
    v = -1;
  }
  if (v > kSchemaVersion)
    throw std::runtime_error("the store " + redactedUrl(c.url()) + " has schema version " + theirs +
                             ", newer than this release's " + mine +
                             ": start the release that wrote it");
  throw std::runtime_error("the store " + redactedUrl(c.url()) + " has schema version '" + theirs +
                           "', which no release of this server wrote");
}

}  // namespace

void ensureSchema(PgConnection& c) {
  c.ensure();
  c.query("SELECT pg_advisory_lock($1)", {std::to_string(kSchemaLock)});
  try {
    checkVersion(c);
    // Paths compare byte by byte (collation "C"), as the range queries need:
    // every descendant of "/a" sorts in ["/a/", "/a0").
    c.exec(
        "CREATE TABLE IF NOT EXISTS nodes(path text COLLATE \"C\" PRIMARY KEY, value text NOT "
        "NULL);"
        "CREATE TABLE IF NOT EXISTS changes(seq bigint PRIMARY KEY, "
        "at timestamptz NOT NULL DEFAULT now(), body text NOT NULL);"
        "CREATE TABLE IF NOT EXISTS settings(name text PRIMARY KEY, value text NOT NULL);"
        // One row per connection that commits tree batches: see PgSession::commit.
        "CREATE TABLE IF NOT EXISTS flush_marks(pid integer PRIMARY KEY, n bigint NOT NULL);"
        // The sign-up and write buckets of every process (see PgRateLimiter):
        // `tokens` left at `at`, seconds of the database's clock. Unlogged:
        // they are worth no log write each, and a store that crashed and
        // comes back with full buckets has lost nothing anyone keeps.
        "CREATE UNLOGGED TABLE IF NOT EXISTS rate_buckets(name text NOT NULL, "
        "key text COLLATE \"C\" NOT NULL, tokens double precision NOT NULL, "
        "at double precision NOT NULL, PRIMARY KEY(name, key));");
  } catch (...) {
    c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
    throw;
  }
  c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
}

}  // namespace server::store
