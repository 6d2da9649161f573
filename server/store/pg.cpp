#include "server/store/pg.h"

#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "log/log.h"

namespace server::store {

std::int64_t PgResult::integer(int row, int col) const {
  std::string_view t = text(row, col);
  std::int64_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

std::int64_t PgResult::affected() const {
  const char* n = r_ ? PQcmdTuples(r_.get()) : "";
  return n && *n ? std::atoll(n) : 0;
}

PgConnection::PgConnection(std::string url) : url_(std::move(url)) {
  connect();
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

void PgConnection::connect() {
  if (conn_) PQfinish(conn_);
  prepared_.clear();
  conn_ = PQconnectdb(url_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
    // A failed connection is still an allocation of its own.
    PQfinish(conn_);
    conn_ = nullptr;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw PgError("cannot connect to the store " + redactedUrl(url_) + ": " + msg, true);
  }
  // Notices (e.g. "relation already exists, skipping") are not errors.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

bool PgConnection::ok() const {
  return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::replaceIfBroken() {
  // Only between transactions: inside one, a new connection would lose it.
  if (!conn_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
  // An idle connection has nothing to read unless the server ended it (a
  // restart sends its last words and closes) or sent a notification, which
  // PQconsumeInput keeps for PQnotifies.
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (p.fd < 0 || ::poll(&p, 1, 0) <= 0) return;
  // Its last words may be read before the end of the connection is seen:
  // an end waiting behind them counts too.
  char byte = 0;
  if (PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK &&
      ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0)
    return;
  logging::warning("store", "a pooled connection was closed by the store; connecting again");
  connect();
}

bool PgConnection::startsTransaction(std::string_view sql) {
  return sql.starts_with("BEGIN");
}

bool PgConnection::onlyReads(std::string_view sql) {
  if (!sql.starts_with("SELECT ")) return false;
  for (std::string_view writes : {"INSERT", "UPDATE", "DELETE", "nextval", "pg_notify", " INTO "})
    if (sql.find(writes) != std::string_view::npos) return false;
  return true;
}

bool PgConnection::ensure() {
  if (ok()) return true;
  connect();
  return true;
}

void PgConnection::fail(PGresult* r, std::string_view what) {
  std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string st = state ? state : "";
  if (r) PQclear(r);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  bool lost = PQstatus(conn_) != CONNECTION_OK;
  throw PgError(std::string(what) + ": " + msg, lost, st);
}

void PgConnection::exec(std::string_view sql) {
  if (!ok()) throw PgError("the store connection is lost", true);
  replaceIfBroken();
  const bool idle = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  PGresult* r = PQexec(conn_, std::string(sql).c_str());
  auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    // A transaction that could not even begin did nothing: on a new
    // connection it is tried once more.
    if (idle && startsTransaction(sql) && PQstatus(conn_) != CONNECTION_OK) {
      PQclear(r);
      connect();
      r = PQexec(conn_, std::string(sql).c_str());
      st = PQresultStatus(r);
      if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        PQclear(r);
        return;
      }
    }
    fail(r, "store");
  }
  PQclear(r);
}

const std::string& PgConnection::prepared(std::string_view sql) {
  if (!ok()) throw PgError("the store connection is lost", true);
  replaceIfBroken();
  std::string key(sql);
  auto it = prepared_.find(key);
  if (it == prepared_.end()) {
    std::string name = "q" + std::to_string(prepared_.size());
    PGresult* r = PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r, "store prepare");
    PQclear(r);
    it = prepared_.emplace(std::move(key), std::move(name)).first;
  }
  return it->second;
}

namespace {

std::vector<const char*> paramValues(const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

PgResult PgConnection::query(std::string_view sql, const std::vector<PgParam>& params) {
  auto values = paramValues(params);
  // prepared() may replace the connection: conn_ is read after it.
  std::string name = prepared(sql);
  const bool idle = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  PGresult* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                               nullptr, nullptr, 0);
  auto st = PQresultStatus(r);
  // A read outside a transaction on a connection that turned out lost is
  // asked once more on a new one: asking again changes nothing.
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && idle && onlyReads(sql) &&
      PQstatus(conn_) != CONNECTION_OK) {
    PQclear(r);
    connect();
    name = prepared(sql);
    r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                       nullptr, 0);
    st = PQresultStatus(r);
  }
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, "store");
  return PgResult(r);
}

PgResult PgConnection::queryThenCommit(std::string_view sql, const std::vector<PgParam>& params) {
  const std::string& name = prepared(sql);
  auto values = paramValues(params);
  if (PQenterPipelineMode(conn_) != 1) fail(nullptr, "store pipeline");
  const bool sent =
      PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQpipelineSync(conn_) == 1;
  PgResult out;
  PGresult* failed = nullptr;  // the first error
  bool committed = false;
  int step = 0;  // results of the statement, then of COMMIT, then the sync
  while (sent) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      if (PQstatus(conn_) != CONNECTION_OK) break;
      continue;  // the end of one statement's results
    }
    const auto st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    const bool good = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (step++ == 0 && good) {
      out = PgResult(r);
      continue;
    }
    if (good) committed = true;
    if (!good && !failed && st != PGRES_PIPELINE_ABORTED) {
      failed = r;
      continue;
    }
    PQclear(r);
  }
  if (committed) {
    PQexitPipelineMode(conn_);
    return out;
  }
  std::string msg = failed ? PQresultErrorMessage(failed) : PQerrorMessage(conn_);
  const char* state = failed ? PQresultErrorField(failed, PG_DIAG_SQLSTATE) : nullptr;
  std::string st = state ? state : "";
  if (failed) PQclear(failed);
  PQexitPipelineMode(conn_);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  throw PgError("store: " + msg, PQstatus(conn_) != CONNECTION_OK, st);
}

PgResult PgConnection::query(std::string_view sql, std::initializer_list<std::string_view> params) {
  std::vector<PgParam> p;
  p.reserve(params.size());
  for (auto v : params) p.emplace_back(std::string(v));
  return query(sql, p);
}

PgTransaction::PgTransaction(PgConnection& c, std::string_view begin) : c_(c) {
  c_.exec(begin);
}

PgTransaction::~PgTransaction() {
  if (open_ && c_.ok()) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void PgTransaction::commit() {
  open_ = false;
  c_.exec("COMMIT");
}

PgResult PgTransaction::commitAfter(std::string_view sql, const std::vector<PgParam>& params) {
  PgResult r = c_.queryThenCommit(sql, params);
  open_ = false;
  return r;
}

bool unavailable(const std::exception& e) {
  auto pg = dynamic_cast<const PgError*>(&e);
  return pg && pg->lost;
}

bool isPostgresUrl(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string redactedUrl(std::string_view url) {
  // postgresql://user:password@host/... -> postgresql://user:***@host/...
  std::string out(url);
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto at = out.find('@', scheme + 3);
    auto slash = out.find('/', scheme + 3);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      auto colon = out.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=... in the query
  for (std::string key : {"password="}) {
    auto p = out.find(key);
    if (p != std::string::npos) {
      auto end = out.find('&', p);
      out.replace(p + key.size(), (end == std::string::npos ? out.size() : end) - p - key.size(),
                  "***");
    }
  }
  return out;
}

}  // namespace server::store
