/*
 * Keeps accounts and their refresh tokens as rows in PostgreSQL, and one shared secret in
 * `settings`. ensureAccountTables must have run on the store before the other account functions,
 * which call ensure() first so that a lost connection is made again. An account that is not found
 * comes back as nullopt or false, while a failed statement throws PgError. loadOrCreateStoreSecret
 * opens a connection of its own for the one call.
 */
#include "server/store/pg_accounts.h"

#include "codec/codec.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"

namespace server::store {

namespace {

const char* kSelectAccount =
    "SELECT uid, created_at, last_login_at, last_refresh_at FROM accounts WHERE uid = $1";

// Reads by position, so kSelectAccount and the RETURNING list in pgRefresh must keep the same
// column order.
auth::Account accountAt(const PgResult& r, int row) {
  return auth::Account{std::string(r.text(row, 0)), r.integer(row, 1), r.integer(row, 2),
                       r.integer(row, 3)};
}

}  // namespace

void ensureAccountTables(PgConnection& c) {
  ensureSchema(c);
  // ensureSchema has already released this lock, so it is taken again. It belongs to the session,
  // not to a transaction, hence the unlock on both ways out.
  c.query("SELECT pg_advisory_lock($1)", {std::to_string(kSchemaLock)});
  try {
    c.exec(
        "CREATE TABLE IF NOT EXISTS accounts(uid text PRIMARY KEY, created_at bigint NOT NULL, "
        "last_login_at bigint NOT NULL, last_refresh_at bigint NOT NULL);"
        "CREATE TABLE IF NOT EXISTS refresh_tokens(hash text PRIMARY KEY, "
        "uid text NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE, created_at bigint NOT NULL);"
        "CREATE INDEX IF NOT EXISTS refresh_tokens_uid ON refresh_tokens(uid);");
  } catch (...) {
    c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
    throw;
  }
  c.query("SELECT pg_advisory_unlock($1)", {std::to_string(kSchemaLock)});
}

void pgCreateAccount(PgConnection& c, const auth::Account& a, const std::string& tokenHash) {
  c.ensure();
  PgTransaction t(c);
  // The account goes in first because refresh_tokens.uid references it. A duplicate uid or hash
  // throws, and the transaction then leaves neither row behind.
  c.query("INSERT INTO accounts VALUES($1, $2, $3, $4)",
          {a.uid, std::to_string(a.createdAt), std::to_string(a.lastLoginAt),
           std::to_string(a.lastRefreshAt)});
  c.query("INSERT INTO refresh_tokens VALUES($1, $2, $3)",
          {tokenHash, a.uid, std::to_string(a.createdAt)});
  t.commit();
}

std::optional<auth::Account> pgRefresh(PgConnection& c, const std::string& tokenHash,
                                       std::int64_t nowMs) {
  c.ensure();
  // An unknown hash makes the subselect NULL, which equals no uid, so nothing is updated or
  // returned.
  auto r = c.query(
      "UPDATE accounts SET last_refresh_at = $2 WHERE uid = "
      "(SELECT uid FROM refresh_tokens WHERE hash = $1) "
      "RETURNING uid, created_at, last_login_at, last_refresh_at",
      {tokenHash, std::to_string(nowMs)});
  if (r.rows() == 0) return std::nullopt;
  return accountAt(r, 0);
}

std::optional<auth::Account> pgFindAccount(PgConnection& c, const std::string& uid) {
  c.ensure();
  auto r = c.query(kSelectAccount, {uid});
  if (r.rows() == 0) return std::nullopt;
  return accountAt(r, 0);
}

bool pgRemoveAccount(PgConnection& c, const std::string& uid) {
  c.ensure();
  // The refresh tokens go with it (ON DELETE CASCADE), in the same statement.
  return c.query("DELETE FROM accounts WHERE uid = $1", {uid}).affected() > 0;
}

std::string loadOrCreateStoreSecret(const std::string& url) {
  PgConnection c(url);
  ensureSchema(c);
  // Each call offers a fresh random value, but only the first one stored stays; reading it back
  // gives every process that one.
  c.query("INSERT INTO settings(name, value) VALUES('token_secret', $1) ON CONFLICT DO NOTHING",
          {codec::hex(codec::randomBytes(32))});
  auto r = c.query("SELECT value FROM settings WHERE name = 'token_secret'");
  if (r.rows() == 0) throw PgError("the store holds no token secret", false);
  return std::string(r.text(0, 0));
}

}  // namespace server::store
