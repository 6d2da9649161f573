// The tree in PostgreSQL, shared by every server process on the store.
//
// Writers: each process has one committing thread; its batch transaction
// first takes the transaction-scoped advisory lock kTreeLock, so batches of
// all processes commit one after another. The batch's changes go to the
// table `changes` under the next sequence number (gapless: taken under the
// lock as the last one plus one) and a NOTIFY on kChannel carries that
// number and the first changed path. Readers of the feed read `changes` in
// sequence order from where they are, so a missed notification only delays.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "server/store/node_store.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"

namespace server::store {

namespace {

constexpr const char* kChannel = "dominoes_changes";

class PgSession : public NodeSession {
 public:
  explicit PgSession(const std::string& url) : c_(url) {}
  void beginWrite() override {
    c_.ensure();
    c_.exec("BEGIN");
    c_.query("SELECT pg_advisory_xact_lock($1)", {std::to_string(kTreeLock)});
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
  void commit() override { c_.exec("COMMIT"); }
  void rollback() override {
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
  void insert(const std::string& path, const std::string& value) override {
    c_.query(
        "INSERT INTO nodes(path, value) VALUES($1, $2) "
        "ON CONFLICT (path) DO UPDATE SET value = excluded.value",
        {path, value});
  }
  std::uint64_t appendChanges(const std::string& body, const std::string& firstPath) override {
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
      std::fprintf(stderr, "store: %s the timed work\n",
                   leading_ ? "this process does" : "no longer doing");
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
