#pragma once
// A thin layer over libpq: one connection, named prepared statements with
// bound text parameters, results, and a transaction guard. Every SQL text
// with a value in it goes through parameters, never through the text.
#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server::store {

// A failed statement or a lost connection. `lost` is true when the
// connection itself is gone (the next use reconnects).
struct PgError : std::runtime_error {
  PgError(const std::string& what, bool lost, std::string state = {})
      : std::runtime_error(what), lost(lost), sqlState(std::move(state)) {}
  bool lost;
  std::string sqlState;  // e.g. "40001"; empty when unknown
};

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* r) : r_(r, &PQclear) {}
  int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
  bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string_view text(int row, int col) const {
    return {PQgetvalue(r_.get(), row, col),
            static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
  }
  std::int64_t integer(int row, int col) const;
  // Rows changed by an INSERT/UPDATE/DELETE.
  std::int64_t affected() const;

 private:
  std::shared_ptr<PGresult> r_;
};

// A bound parameter: text, or SQL NULL.
using PgParam = std::optional<std::string>;

class PgConnection {
 public:
  // Connects to `url` (a libpq connection string or postgresql:// URL). Throws PgError.
  explicit PgConnection(std::string url);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Statements without parameters (BEGIN, DDL, ...).
  void exec(std::string_view sql);
  // A statement with bound parameters, prepared once per connection.
  PgResult query(std::string_view sql, const std::vector<PgParam>& params = {});
  PgResult query(std::string_view sql, std::initializer_list<std::string_view> params);
  // A statement with bound parameters and the COMMIT of the open
  // transaction, sent together: nothing the statement locks waits for a
  // round trip to be let go. Throws PgError when either fails (the
  // transaction is then still to be rolled back).
  PgResult queryThenCommit(std::string_view sql, const std::vector<PgParam>& params);

  // Reconnects when the connection was lost; true when it is usable.
  bool ensure();
  bool ok() const;
  PGconn* handle() { return conn_; }
  const std::string& url() const { return url_; }

 private:
  [[noreturn]] void fail(PGresult* r, std::string_view what);
  // The name of `sql` prepared on this connection.
  const std::string& prepared(std::string_view sql);
  void connect();
  // Between transactions, replaces a connection the store has closed (a
  // restart of PostgreSQL ends every session), before a statement is sent
  // on it.
  void replaceIfBroken();
  static bool startsTransaction(std::string_view sql);
  // A statement that only reads (SELECT, nothing it calls writes).
  static bool onlyReads(std::string_view sql);

  std::string url_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// BEGIN ... COMMIT; rolled back when left by an exception.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& c, std::string_view begin = "BEGIN");
  ~PgTransaction();
  void commit();
  // Runs the statement and commits, in one round trip.
  PgResult commitAfter(std::string_view sql, const std::vector<PgParam>& params);

 private:
  PgConnection& c_;
  bool open_ = true;
};

// True when `e` says the store cannot be reached (a lost connection, or
// none to be made): the request is answered 503 in its service's form.
bool unavailable(const std::exception& e);

// True when `text` names a PostgreSQL store (postgresql:// or postgres://).
bool isPostgresUrl(std::string_view text);

// The url with any password replaced by "***", for logs.
std::string redactedUrl(std::string_view url);

}  // namespace server::store
