// The tree in PostgreSQL, shared by every server process on the store.
//
// Writers: each process has one committing thread; its batch transaction
// first takes advisory locks on the subtrees it writes (in key order, so
// batches never deadlock), so batches of several processes on other
// subtrees run side by side and those on the same subtree one after the
// other. The batch's changes go to the table `changes` under the next
// sequence number, taken under kFeedLock (held to the commit) as the last
// one plus one, so numbers are gapless and in commit order; a NOTIFY on
// kChannel carries that number and the first changed path. Readers of the feed read `changes` in
// sequence order from where they are, so a missed notification only delays.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "log/log.h"
#include "server/store/node_store.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"

namespace server::store {

namespace {

constexpr const char* kChannel = "dominoes_changes";

// A batch locks the unit each written path lies in (or the path itself
// when it lies above any unit): exclusively there, shared on each shorter
// prefix. Two writes then exclude each other exactly when one's locked
// prefix lies at or above the other's, and every check a write makes reads
// only inside its unit: a player's node "Users/<uid>" (the shape of the
// whole node), a room "Matchmaking/GameRooms/<id>" (its players, turn,
// boneyard and document), else the first two keys.
std::size_t unitDepth(std::string_view enc) {
  return enc.starts_with("/Matchmaking/GameRooms/") || enc == "/Matchmaking/GameRooms" ? 3 : 2;
}

std::int32_t lockKey(std::string_view prefix) {
  return subtreeLockKey(prefix);
}

// The lock keys of a batch ({1,2,...} and {t,f,...} array texts), each once,
// exclusive where any write wants it so.
std::pair<std::string, std::string> subtreeLocks(const std::vector<std::string>& paths) {
  std::map<std::int32_t, bool> keys;
  for (const auto& enc : paths) {
    std::size_t end = 0, depth = 0;
    keys.emplace(lockKey(""), false);  // the root, shared
    const std::size_t unit = unitDepth(enc);
    while (end < enc.size() && depth < unit) {
      end = enc.find('/', end + 1);
      if (end == std::string::npos) end = enc.size();
      ++depth;
      bool last = depth == unit || end == enc.size();
      auto [it, added] = keys.emplace(lockKey(std::string_view(enc).substr(0, end)), last);
      if (!added && last) it->second = true;
    }
    if (enc.empty()) keys[lockKey("")] = true;  // the root itself
  }
  std::string k = "{", x = "{";
  for (const auto& [key, exclusive] : keys) {
    k += (k.size() > 1 ? "," : "") + std::to_string(key);
    x += std::string(x.size() > 1 ? "," : "") + (exclusive ? "t" : "f");
  }
  return {k + "}", x + "}"};
}

// A text[] literal: every element quoted, quotes and backslashes escaped.
std::string textArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char ch : item) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

class PgSession : public NodeSession {
 public:
  explicit PgSession(const std::string& url) : c_(url) {}
  void beginWrite(const std::vector<std::string>& paths) override {
    c_.ensure();
    // The commit itself does not wait for the disk (it holds kFeedLock);
    // commit() waits for it afterwards, side by side with other processes.
    c_.exec("BEGIN; SET LOCAL synchronous_commit = off");
    writing_ = true;
    auto [keys, exclusive] = subtreeLocks(paths);
    c_.query(
        "WITH wanted AS MATERIALIZED (SELECT k, x FROM unnest($1::int[], $2::bool[]) AS t(k, x) "
        "ORDER BY k) SELECT count(CASE WHEN x THEN pg_advisory_xact_lock($3, k) "
        "ELSE pg_advisory_xact_lock_shared($3, k) END) FROM wanted",
        {keys, exclusive, std::to_string(kSubtreeLockClass)});
    if (++batches_ % 1024 == 0) {
      // The feed keeps a few minutes of history for processes that fell
      // behind; the last batch always stays, it numbers the next one.
      c_.query(
          "DELETE FROM changes WHERE at < now() - interval '10 minutes' "
          "AND seq < (SELECT max(seq) FROM changes)");
    }
  }
  std::uint64_t beginRead() override {
    c_.ensure();
    c_.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    auto r = c_.query("SELECT coalesce(max(seq), 0) FROM changes");
    return static_cast<std::uint64_t>(r.integer(0, 0));
  }
  void commit() override {
    c_.exec("COMMIT");
    if (!writing_) return;
    writing_ = false;
    // A transaction of its own that writes (a row of this connection's
    // own, so nobody waits for it) and commits synchronously flushes the log
    // up to its commit record, which lies after the batch's: once it
    // returns, the batch is on disk and may be answered.
    c_.query(
        "INSERT INTO flush_marks(pid, n) VALUES(pg_backend_pid(), 1) "
        "ON CONFLICT (pid) DO UPDATE SET n = flush_marks.n + 1");
  }
  void rollback() override {
    writing_ = false;
    if (c_.ok()) c_.exec("ROLLBACK");
  }
  void savepoint() override { c_.exec("SAVEPOINT w"); }
  void rollbackToSavepoint() override { c_.exec("ROLLBACK TO SAVEPOINT w"); }
  void releaseSavepoint() override { c_.exec("RELEASE SAVEPOINT w"); }

  std::optional<std::string> leaf(const std::string& path) override {
    c_.ensure();
    auto r = c_.query("SELECT value FROM nodes WHERE path = $1", {path});
    if (r.rows() == 0) return std::nullopt;
    return std::string(r.text(0, 0));
  }
  void range(const std::string& low, const std::string& high,
             const std::function<void(std::string_view, std::string_view)>& row) override {
    c_.ensure();
    auto r = c_.query("SELECT path, value FROM nodes WHERE path >= $1 AND path < $2 ORDER BY path",
                      {low, high});
    for (int i = 0; i < r.rows(); ++i) row(r.text(i, 0), r.text(i, 1));
  }
  bool anyInRange(const std::string& low, const std::string& high) override {
    c_.ensure();
    return c_.query("SELECT 1 FROM nodes WHERE path >= $1 AND path < $2 LIMIT 1", {low, high})
               .rows() > 0;
  }
  void removeLeaf(const std::string& path) override {
    c_.query("DELETE FROM nodes WHERE path = $1", {path});
  }
  void removeRange(const std::string& low, const std::string& high) override {
    c_.query("DELETE FROM nodes WHERE path >= $1 AND path < $2", {low, high});
  }
  void replace(const std::string& path, const std::string& low, const std::string& high,
               const std::vector<std::string>& ancestors,
               const std::vector<std::pair<std::string, std::string>>& leaves) override {
    std::vector<std::string> paths, values;
    for (const auto& [p, v] : leaves) {
      paths.push_back(p);
      values.push_back(v);
    }
    // Leaves stored again are updated in place rather than deleted: one
    // statement may not both delete and insert the same row.
    c_.query(
        "WITH gone AS (DELETE FROM nodes WHERE (path = $1 OR (path >= $2 AND path < $3) "
        "OR path = ANY($4::text[])) AND NOT (path = ANY($5::text[]))) "
        "INSERT INTO nodes(path, value) SELECT * FROM unnest($5::text[], $6::text[]) "
        "ON CONFLICT (path) DO UPDATE SET value = excluded.value",
        {path, low, high, textArray(ancestors), textArray(paths), textArray(values)});
  }
  void insert(const std::string& path, const std::string& value) override {
    c_.query(
        "INSERT INTO nodes(path, value) VALUES($1, $2) "
        "ON CONFLICT (path) DO UPDATE SET value = excluded.value",
        {path, value});
  }
  std::uint64_t appendChanges(const std::string& body, const std::string& firstPath) override {
    // Held to the commit: batches get their numbers in commit order.
    c_.query("SELECT pg_advisory_xact_lock($1)", {std::to_string(kFeedLock)});
    auto r = c_.query(
        "INSERT INTO changes(seq, body) SELECT coalesce(max(seq), 0) + 1, $1 FROM changes "
        "RETURNING seq",
        {body});
    std::string seq(r.text(0, 0));
    // The payload is at most 8000 bytes; the path is only a hint.
    c_.query("SELECT pg_notify($1, $2)", {kChannel, seq + " " + firstPath.substr(0, 512)});
    return static_cast<std::uint64_t>(r.integer(0, 0));
  }

 private:
  PgConnection c_;
  std::uint64_t batches_ = 0;
  bool writing_ = false;
};

class PgStore : public NodeStore {
 public:
  explicit PgStore(std::string url) : url_(std::move(url)), feed_(url_), last_(url_) {
    ensureSchema(last_);
    listen();
  }

  bool leadsTimedWork() override {
    std::lock_guard lock(leadMutex_);
    auto now = std::chrono::steady_clock::now();
    if (now - leadChecked_ < std::chrono::milliseconds(100)) return leading_;
    leadChecked_ = now;
    bool was = leading_;
    try {
      if (!lead_ || !lead_->ok()) {
        leading_ = false;  // a lost connection took the lock with it
        lead_ = std::make_unique<PgConnection>(url_);
      }
      if (leading_) {
        lead_->exec("SELECT 1");  // still connected, so still holding it
      } else {
        auto r = lead_->query("SELECT pg_try_advisory_lock($1)", {std::to_string(kTimerLock)});
        leading_ = r.text(0, 0) == "t";
      }
    } catch (const PgError&) {
      leading_ = false;
      lead_.reset();
    }
    if (leading_ != was)
      logging::notice("store", logging::format("%s the timed work",
                                               leading_ ? "this process does" : "no longer doing"));
    return leading_;
  }
  std::unique_ptr<NodeSession> session() override { return std::make_unique<PgSession>(url_); }
  bool shared() const override { return true; }
  std::uint64_t lastSequence() override {
    std::lock_guard lock(lastMutex_);
    last_.ensure();
    return static_cast<std::uint64_t>(
        last_.query("SELECT coalesce(max(seq), 0) FROM changes").integer(0, 0));
  }

  bool waitForChanges(int timeoutMs) override {
    try {
      if (!feed_.ok()) {
        feed_.ensure();
        listen();
        return true;  // what came while it was away is in the table
      }
      if (drain()) return true;
      pollfd p{PQsocket(feed_.handle()), POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      if (!PQconsumeInput(feed_.handle())) return true;  // lost: the next call reconnects
      return drain();
    } catch (const PgError&) {
      return true;
    }
  }

  Catchup changesAfter(std::uint64_t after,
                       const std::function<void(std::uint64_t, std::string_view)>& batch) override {
    // Not on feed_: the feed thread waits on that connection meanwhile.
    std::lock_guard lock(lastMutex_);
    last_.ensure();
    for (;;) {
      auto r = last_.query("SELECT seq, body FROM changes WHERE seq > $1 ORDER BY seq LIMIT 500",
                           {std::to_string(after)});
      if (r.rows() == 0) return Catchup::done;
      for (int i = 0; i < r.rows(); ++i) {
        auto seq = static_cast<std::uint64_t>(r.integer(i, 0));
        if (seq != after + 1) return Catchup::gone;
        batch(seq, r.text(i, 1));
        after = seq;
      }
    }
  }

 private:
  void listen() { feed_.exec(std::string("LISTEN ") + kChannel); }
  // True when notifications were waiting.
  bool drain() {
    bool any = false;
    while (PGnotify* n = PQnotifies(feed_.handle())) {
      any = true;
      PQfreemem(n);
    }
    return any;
  }

  std::string url_;
  PgConnection feed_;
  std::mutex lastMutex_;
  PgConnection last_;
  std::mutex leadMutex_;
  std::unique_ptr<PgConnection> lead_;
  bool leading_ = false;
  std::chrono::steady_clock::time_point leadChecked_{};
};

}  // namespace

std::unique_ptr<NodeStore> openPostgresNodeStore(const std::string& url) {
  return std::make_unique<PgStore>(url);
}

}  // namespace server::store
