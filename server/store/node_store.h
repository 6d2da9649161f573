#pragma once
// Where the realtime database keeps its tree: one row per leaf keyed by its
// encoded path ("/a/b"), the value as JSON text, plus the change feed that
// tells every server process on the same store what was committed, in
// commit order. SQLite keeps it for one process; PostgreSQL for several.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server::store {

// One connection's worth of work on the tree, used by one thread at a time.
class NodeSession {
 public:
  virtual ~NodeSession() = default;

  // A transaction in which every write of one batch is applied; `paths`
  // are the encoded nodes the batch writes. No other process's batch that
  // writes at, above or below any of them runs at the same time, so the
  // checks a write makes (ETags, increments, the rules, which read only
  // within the written subtree) read what no other writer can change before
  // the commit. Batches on other subtrees go on side by side; their
  // commits, and so their sequence numbers, still come one after another.
  virtual void beginWrite(const std::vector<std::string>& paths) = 0;
  // A read-only transaction on one snapshot; returns the sequence number of
  // the last batch that snapshot holds.
  virtual std::uint64_t beginRead() = 0;
  // Commits. A write transaction with changes gets the sequence number that
  // appendChanges() returned.
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual void savepoint() = 0;
  virtual void rollbackToSavepoint() = 0;
  virtual void releaseSavepoint() = 0;

  virtual std::optional<std::string> leaf(const std::string& path) = 0;
  // Every leaf with low <= path < high in path order.
  virtual void range(
      const std::string& low, const std::string& high,
      const std::function<void(std::string_view path, std::string_view value)>& row) = 0;
  virtual bool anyInRange(const std::string& low, const std::string& high) = 0;
  virtual void removeLeaf(const std::string& path) = 0;
  virtual void removeRange(const std::string& low, const std::string& high) = 0;
  virtual void insert(const std::string& path, const std::string& value) = 0;
  // Replaces a node: removes the leaf `path`, every leaf in [low, high) and
  // the former leaves `ancestors`, then stores `leaves` (encoded path, JSON
  // text). One statement where the store can.
  virtual void replace(const std::string& path, const std::string& low, const std::string& high,
                       const std::vector<std::string>& ancestors,
                       const std::vector<std::pair<std::string, std::string>>& leaves) {
    removeLeaf(path);
    removeRange(low, high);
    for (const auto& a : ancestors) removeLeaf(a);
    for (const auto& [p, v] : leaves) insert(p, v);
  }

  // In a write transaction: a real write of no meaning (the time of the
  // last health check), so that committing it shows the store can commit.
  virtual void markHealthy(std::int64_t nowMs) { (void)nowMs; }

  // In a write transaction: records the batch's changes (`body`, opaque to
  // the store; `firstPath` for the notification) and returns the sequence
  // number the batch gets on commit, one more than the last committed.
  virtual std::uint64_t appendChanges(const std::string& body, const std::string& firstPath) = 0;
};

class NodeStore {
 public:
  virtual ~NodeStore() = default;
  virtual std::unique_ptr<NodeSession> session() = 0;
  // True when other processes write to the same store: their changes then
  // come from the feed below.
  virtual bool shared() const = 0;
  // The sequence number of the last committed batch.
  virtual std::uint64_t lastSequence() = 0;

  // True while this process is the one that does the timed work of the
  // store (the room service's rules): always for a store of its own; on a
  // shared store for the holder of a session advisory lock, taken over by
  // another process when the holder's connection ends.
  virtual bool leadsTimedWork() { return true; }

  // The feed of a shared store (a process of its own store has none).
  // Waits up to `timeoutMs` for a notification of a new batch; true when
  // one came (or the feed reconnected, so one may have been missed).
  virtual bool waitForChanges(int timeoutMs) {
    (void)timeoutMs;
    return false;
  }
  enum class Catchup { done, gone };
  // Calls `batch` for every committed batch after `after`, in order.
  // `gone` when the store no longer holds the one right after `after`.
  virtual Catchup changesAfter(
      std::uint64_t after,
      const std::function<void(std::uint64_t seq, std::string_view body)>& batch) {
    (void)after;
    (void)batch;
    return Catchup::done;
  }
};

// The tree in an SQLite file ("FULL" or "NORMAL" synchronous mode).
std::unique_ptr<NodeStore> openSqliteNodeStore(const std::string& file,
                                               const std::string& synchronous);
// The tree in a PostgreSQL database (tables created when missing).
std::unique_ptr<NodeStore> openPostgresNodeStore(const std::string& url);

}  // namespace server::store
