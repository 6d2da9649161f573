#pragma once
// A thin RAII layer over SQLite: connections and cached prepared statements.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server::db {

struct SqliteError : std::runtime_error {
  using std::runtime_error::runtime_error;
  int code = 0;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // Steps once: true while a row is available. Throws SqliteError on failure.
  bool step();
  // Runs to completion, then resets.
  void run();
  std::string text(int column) const;
  std::string_view textView(int column) const;  // valid until the next step
  std::int64_t integer(int column) const;
  // Resets and clears bindings so the statement can be used again.
  void reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a cached statement when the scope that used it ends.
class StatementUse {
 public:
  explicit StatementUse(Statement& s) : s_(s) {}
  ~StatementUse() { s_.reset(); }
  Statement* operator->() { return &s_; }
  Statement& operator*() { return s_; }

 private:
  Statement& s_;
};

class Connection {
 public:
  // Opens (creating) the file with WAL journaling and the given synchronous
  // mode ("FULL" or "NORMAL"); a busy database is waited on up to 5 s.
  Connection(const std::filesystem::path& file, std::string_view synchronous = "FULL",
             bool readOnly = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(std::string_view sql);
  // A statement prepared once per connection and reused; callers wrap it in StatementUse.
  Statement& cached(std::string_view sql);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// BEGIN ... COMMIT, rolled back when left by an exception.
class Transaction {
 public:
  explicit Transaction(Connection& c, bool immediate = false);
  ~Transaction();
  void commit();

 private:
  Connection& c_;
  bool open_ = true;
};

}  // namespace server::db
