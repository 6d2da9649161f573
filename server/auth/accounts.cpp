/*
 * Keeps player accounts and the hashes of their refresh tokens, either in a local SQLite file or,
 * when pg_ is set, through the store functions. Lookups, changes and the health check take mutex_
 * first and then pick the backend. SQLite changes run inside changing(), and the failure it
 * remembers decides how thorough the next health check is.
 */
#include "server/auth/accounts.h"

#include <sqlite3.h>

#include <chrono>

#include "codec/codec.h"
#include "server/clock.h"
#include "server/db/sqlite.h"
#include "server/store/pg.h"
#include "server/store/pg_accounts.h"

namespace server::auth {

namespace {
// Used both when storing and when looking up, so a different hash here would make all stored
// tokens unknown.
std::string tokenHash(const std::string& token) {
  return codec::hex(codec::sha256(token));
}
}  // namespace

Accounts::Accounts(const std::filesystem::path& file)
    : c_(std::make_unique<db::Connection>(file, "FULL")) {
  // Existing tables are left as they are. create() inserts by position, so the column order here
  // must match its bindings.
  c_->exec(
      "CREATE TABLE IF NOT EXISTS accounts(uid TEXT PRIMARY KEY NOT NULL, created_at INTEGER NOT "
      "NULL,"
      " last_login_at INTEGER NOT NULL, last_refresh_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS refresh_tokens(hash TEXT PRIMARY KEY NOT NULL, uid TEXT NOT NULL,"
      " created_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS health(id INTEGER PRIMARY KEY, at INTEGER NOT NULL);");
}

// Records a failure, tells commitFailed_ if set, and rethrows so the caller still sees it; a
// success clears the record. Callers hold mutex_, which guards lastFailure_, so commitFailed_ runs
// under that lock too.
template <typename F>
auto Accounts::changing(F&& change) -> decltype(change()) {
  try {
    auto out = change();
    lastFailure_.clear();
    return out;
  } catch (const std::exception& e) {
    lastFailure_ = e.what();
    if (commitFailed_) commitFailed_();
    throw;
  }
}

std::string Accounts::healthProblem() {
  std::lock_guard lock(mutex_);
  try {
    if (pg_) {
      store::pgFindAccount(*pg_, "healthz");
      return {};
    }
    // With no failure on record a cheap read is enough, and an empty table passes. After a failed
    // change only a real commit shows that writing works again; it replaces row 1, so the table
    // does not grow, and its success brings back the cheap read.
    if (lastFailure_.empty()) {
      db::StatementUse s(c_->cached("SELECT 1 FROM accounts LIMIT 1"));
      s->step();
      return {};
    }
    return changing([&] {
      db::Transaction t(*c_, true);
      db::StatementUse s(c_->cached("INSERT OR REPLACE INTO health(id, at) VALUES(1, ?1)"));
      s->bind(1, nowMs());
      s->run();
      t.commit();
      return std::string();
    });
  } catch (const std::exception& e) {
    return std::string("accounts: ") + e.what();
  }
}

Accounts::~Accounts() = default;

std::unique_ptr<Accounts> Accounts::onStore(const std::string& storeUrl) {
  std::unique_ptr<Accounts> a(new Accounts());
  a->pg_ = std::make_unique<store::PgConnection>(storeUrl);
  store::ensureAccountTables(*a->pg_);
  return a;
}

std::pair<Account, std::string> Accounts::create() {
  Account a;
  a.uid = codec::randomText(28, codec::kAlphanumeric);
  a.createdAt = a.lastLoginAt = a.lastRefreshAt = nowMs();
  // 96 random bytes become 128 base64url characters, 132 with the prefix. Only the hash is stored,
  // so the returned text cannot be recovered later.
  std::string token = "AMf-" + codec::base64url(codec::randomBytes(96));
  std::lock_guard lock(mutex_);
  if (pg_) {
    store::pgCreateAccount(*pg_, a, tokenHash(token));
    return {a, token};
  }
  return changing([&] {
    // Both rows share one transaction, so an account is not committed without its token.
    db::Transaction t(*c_, true);
    {
      db::StatementUse s(c_->cached("INSERT INTO accounts VALUES(?1, ?2, ?3, ?4)"));
      s->bind(1, a.uid).bind(2, a.createdAt).bind(3, a.lastLoginAt).bind(4, a.lastRefreshAt);
      s->run();
    }
    {
      db::StatementUse s(c_->cached("INSERT INTO refresh_tokens VALUES(?1, ?2, ?3)"));
      s->bind(1, tokenHash(token)).bind(2, a.uid).bind(3, a.createdAt);
      s->run();
    }
    t.commit();
    return std::make_pair(a, token);
  });
}

// The token is not replaced and stays usable; an unknown one returns nullopt before anything is
// written.
std::optional<Account> Accounts::refresh(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  if (pg_) return store::pgRefresh(*pg_, tokenHash(refreshToken), nowMs());
  std::string uid;
  {
    db::StatementUse s(c_->cached("SELECT uid FROM refresh_tokens WHERE hash = ?1"));
    s->bind(1, tokenHash(refreshToken));
    if (!s->step()) return std::nullopt;
    uid = s->text(0);
  }
  changing([&] {
    db::StatementUse s(c_->cached("UPDATE accounts SET last_refresh_at = ?2 WHERE uid = ?1"));
    s->bind(1, uid).bind(2, nowMs());
    s->run();
    return true;
  });
  // Read after the update so the result carries the new refresh time; a token whose account is
  // gone ends in nullopt here.
  db::StatementUse s(c_->cached(
      "SELECT uid, created_at, last_login_at, last_refresh_at FROM accounts WHERE uid = ?1"));
  s->bind(1, uid);
  if (!s->step()) return std::nullopt;
  return Account{s->text(0), s->integer(1), s->integer(2), s->integer(3)};
}

std::optional<Account> Accounts::find(const std::string& uid) {
  std::lock_guard lock(mutex_);
  if (pg_) return store::pgFindAccount(*pg_, uid);
  db::StatementUse s(c_->cached(
      "SELECT uid, created_at, last_login_at, last_refresh_at FROM accounts WHERE uid = ?1"));
  s->bind(1, uid);
  if (!s->step()) return std::nullopt;
  return Account{s->text(0), s->integer(1), s->integer(2), s->integer(3)};
}

bool Accounts::remove(const std::string& uid) {
  std::lock_guard lock(mutex_);
  if (pg_) return store::pgRemoveAccount(*pg_, uid);
  return changing([&] {
    db::Transaction t(*c_, true);
    {
      db::StatementUse s(c_->cached("DELETE FROM refresh_tokens WHERE uid = ?1"));
      s->bind(1, uid);
      s->run();
    }
    bool removed;
    {
      db::StatementUse s(c_->cached("DELETE FROM accounts WHERE uid = ?1"));
      s->bind(1, uid);
      s->run();
      // sqlite3_changes counts the latest statement only, so it must be read straight after this
      // delete. An unknown uid gives 0 and false, whatever the token delete removed.
      removed = sqlite3_changes(c_->handle()) > 0;
    }
    t.commit();
    return removed;
  });
}

}  // namespace server::auth
