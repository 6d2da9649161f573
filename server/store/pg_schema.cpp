#include "server/store/pg_schema.h"

#include <string>

#include "server/store/pg.h"

namespace server::store {

void ensureSchema(PgConnection& c) {
  c.ensure();
  c.query("SELECT pg_advisory_lock($1)", {std::to_string(kSchemaLock)});
  try {
    // Paths compare byte by byte (collation "C"), as the range queries need:
    // every descendant of "/a" sorts in ["/a/", "/a0").
    c.exec(
        "CREATE TABLE IF NOT EXISTS nodes(path text COLLATE \"C\" PRIMARY KEY, value text NOT "
        "NULL);"
        "CREATE TABLE IF NOT EXISTS changes(seq bigint PRIMARY KEY, "
        "at timestamptz NOT NULL DEFAULT now(), body text NOT NULL);"
        "CREATE TABLE IF NOT EXISTS settings(name text PRIMARY KEY, value text NOT NULL);"
        // One row per connection that commits tree batches: see PgSession::commit.
        "CREATE TABLE IF NOT EXISTS flush_marks(pid integer PRIMARY KEY, n bigint NOT NULL);");
  } catch (...) {
    c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
    throw;
  }
  c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
}

}  // namespace server::store
