/*
 * Wraps the SQLite C API so that failures to open, prepare, bind, step or execute become
 * SqliteError and handles are released by destructors. A Connection owns the database handle and a
 * cache of prepared statements; a Statement is bound, stepped until no row is left, then reset for
 * its next use. A Transaction covers whatever runs on its Connection meanwhile.
 */
#include "server/db/sqlite.h"

namespace server::db {

namespace {
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
  SqliteError e(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // The connection turns on extended codes, so the primary one is code & 0xff: 517
  // (SQLITE_BUSY_SNAPSHOT) gives 5 (SQLITE_BUSY).
  e.code = rc;
  throw e;
}
}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die before step(). Parameters
  // count from 1, columns from 0.
  int rc =
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, "step");
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

std::string Statement::text(int column) const {
  return std::string(textView(column));
}

std::string_view Statement::textView(int column) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string_view();
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

void Statement::reset() {
  // sqlite3_reset keeps the bindings, hence the second call; parameters then read as NULL until
  // bound again.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Connection::Connection(const std::filesystem::path& file, std::string_view synchronous,
                       bool readOnly) {
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
              SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError("cannot open " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  if (!readOnly) exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=" + std::string(synchronous));
}

Connection::~Connection() {
  // Statements must be finalized first: sqlite3_close refuses with SQLITE_BUSY while one is left,
  // and the members are destroyed only after this body.
  cache_.clear();
  sqlite3_close(db_);
}

void Connection::exec(std::string_view sql) {
  char* err = nullptr;
  std::string s(sql);
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    SqliteError e(msg);
    e.code = rc;
    throw e;
  }
}

Statement& Connection::cached(std::string_view sql) {
  // Overlapping uses of the same SQL text share one statement, so the inner one would rewind the
  // outer one's rows. The unique_ptr keeps returned references valid when the map rehashes.
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return *it->second;
  auto stmt = std::make_unique<Statement>(db_, sql);
  auto& ref = *stmt;
  cache_.emplace(std::string(sql), std::move(stmt));
  return ref;
}

Transaction::Transaction(Connection& c, bool immediate) : c_(c) {
  c_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (open_) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  // open_ stays true when COMMIT throws, so the destructor still tries to roll back.
  c_.exec("COMMIT");
  open_ = false;
}

}  // namespace server::db
