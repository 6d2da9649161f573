// The tree in one SQLite file, for a server that is the only process on its
// data folder. Batches are numbered in memory: nobody else reads them.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "server/db/sqlite.h"
#include "server/store/node_store.h"

namespace server::store {

namespace {

const char* kSelectLeaf = "SELECT value FROM nodes WHERE path = ?1";
// The range is half-open: low is included, high is not. With low "a/" and high "a0", "a/b" is
// found and "a0" is not, since paths compare byte by byte and '0' follows '/'. The other range
// statements use the same bounds.
const char* kSelectRange =
    "SELECT path, value FROM nodes WHERE path >= ?1 AND path < ?2 ORDER BY path";
const char* kExistsRange = "SELECT 1 FROM nodes WHERE path >= ?1 AND path < ?2 LIMIT 1";
const char* kDeleteLeaf = "DELETE FROM nodes WHERE path = ?1";
const char* kDeleteRange = "DELETE FROM nodes WHERE path >= ?1 AND path < ?2";
const char* kInsert = "INSERT OR REPLACE INTO nodes(path, value) VALUES(?1, ?2)";

using db::Connection;
using db::StatementUse;

class SqliteStore;

// One connection with at most one transaction open on it. A batch runs from beginWrite through its
// changes to commit or rollback; the number it takes in appendChanges counts for others only once
// commit has stored it in the store.
class SqliteSession : public NodeSession {
 public:
  SqliteSession(SqliteStore& store, std::unique_ptr<Connection> c)
      : store_(store), c_(std::move(c)) {}
  void beginWrite(const std::vector<std::string>&) override {
    // IMMEDIATE takes SQLite's write lock at the start, so a batch that reads before it writes
    // cannot find later that another writer got in between. SQLite locks the whole file, so the
    // paths passed in are not needed.
    c_->exec("BEGIN IMMEDIATE");
    writing_ = true;
    pending_ = 0;
  }
  std::uint64_t beginRead() override;
  void commit() override;
  void rollback() override {
    // The number in pending_ may stay behind. With writing_ false, the commit of a later read does
    // not publish it, and the next beginWrite clears it.
    writing_ = false;
    c_->exec("ROLLBACK");
  }
  void savepoint() override { c_->exec("SAVEPOINT w"); }
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be released.
  void rollbackToSavepoint() override { c_->exec("ROLLBACK TO w"); }
  void releaseSavepoint() override { c_->exec("RELEASE w"); }

  std::optional<std::string> leaf(const std::string& path) override {
    StatementUse s(c_->cached(kSelectLeaf));
    s->bind(1, path);
    if (s->step()) return s->text(0);
    return std::nullopt;
  }
  void range(const std::string& low, const std::string& high,
             const std::function<void(std::string_view, std::string_view)>& row) override {
    StatementUse s(c_->cached(kSelectRange));
    s->bind(1, low).bind(2, high);
    while (s->step()) row(s->textView(0), s->textView(1));
  }
  bool anyInRange(const std::string& low, const std::string& high) override {
    StatementUse s(c_->cached(kExistsRange));
    s->bind(1, low).bind(2, high);
    return s->step();
  }
  void removeLeaf(const std::string& path) override {
    StatementUse s(c_->cached(kDeleteLeaf));
    s->bind(1, path);
    s->run();
  }
  void removeRange(const std::string& low, const std::string& high) override {
    StatementUse s(c_->cached(kDeleteRange));
    s->bind(1, low).bind(2, high);
    s->run();
  }
  void insert(const std::string& path, const std::string& value) override {
    StatementUse s(c_->cached(kInsert));
    s->bind(1, path).bind(2, value);
    s->run();
  }
  std::uint64_t appendChanges(const std::string&, const std::string&) override;
  void markHealthy(std::int64_t nowMs) override {
    // The fixed id 1 makes each call replace the same row, so the table holds just the latest
    // time.
    StatementUse s(c_->cached("INSERT OR REPLACE INTO health(id, at) VALUES(1, ?1)"));
    s->bind(1, nowMs);
    s->run();
  }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> c_;
  bool writing_ = false;
  std::uint64_t pending_ = 0;
};

class SqliteStore : public NodeStore {
 public:
  SqliteStore(std::string file, std::string synchronous)
      : file_(std::move(file)), synchronous_(std::move(synchronous)) {
    Connection c(file_, synchronous_);
    // WITHOUT ROWID stores the rows in the primary key's own tree, so a range of paths is read in
    // order without a second lookup per row.
    c.exec(
        "CREATE TABLE IF NOT EXISTS nodes(path TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
        "WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS health(id INTEGER PRIMARY KEY, at INTEGER NOT NULL);"
        "PRAGMA journal_size_limit=67108864;");
  }
  std::unique_ptr<NodeSession> session() override {
    // A transaction belongs to its connection, so every session opens its own. The session keeps a
    // reference to this store, which must outlive it.
    return std::make_unique<SqliteSession>(*this,
                                           std::make_unique<Connection>(file_, synchronous_));
  }
  bool shared() const override { return false; }
  std::uint64_t lastSequence() override { return committed_.load(); }

  // Held exclusively while a batch commits and is counted, shared while a
  // read takes its snapshot: the count then names exactly the batches that
  // read sees.
  std::shared_mutex commitMutex;
  // The number of the last committed batch; it starts from 0 with each store object and is not
  // kept in the file.
  std::atomic<std::uint64_t> committed_{0};

 private:
  std::string file_, synchronous_;
};

std::uint64_t SqliteSession::beginRead() {
  // A plain BEGIN takes no snapshot; the first SELECT does. Both that SELECT and the load of the
  // count happen under the shared lock. Otherwise batch 8 could commit between them, and a
  // snapshot ending at batch 7 would be reported as 8.
  c_->exec("BEGIN");
  std::shared_lock lock(store_.commitMutex);
  c_->exec("SELECT 1 FROM nodes LIMIT 1");  // the read's snapshot starts here
  return store_.committed_.load();
}

void SqliteSession::commit() {
  // Just a write that took a number needs the exclusive lock and moves the count. The end of a
  // read, or a write without appendChanges, leaves it as it was.
  if (writing_ && pending_) {
    std::unique_lock lock(store_.commitMutex);
    c_->exec("COMMIT");
    store_.committed_ = pending_;
  } else {
    c_->exec("COMMIT");
  }
  writing_ = false;
  pending_ = 0;
}

std::uint64_t SqliteSession::appendChanges(const std::string&, const std::string&) {
  // The first call of a batch takes the number and later calls return the same one: with 7
  // committed, each gets 8, and commit then stores 8. The arguments are not kept.
  if (!pending_) pending_ = store_.committed_.load() + 1;
  return pending_;
}

}  // namespace

std::unique_ptr<NodeStore> openSqliteNodeStore(const std::string& file,
                                               const std::string& synchronous) {
  return std::make_unique<SqliteStore>(file, synchronous);
}

}  // namespace server::store
