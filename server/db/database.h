#pragma once
// The realtime database: a JSON tree kept in a store (one row per leaf,
// indexed by path; SQLite for one process, PostgreSQL for several), written
// by one committing thread that groups the writes of concurrent requests
// into one transaction, and read by pooled connections. Listeners get every
// committed change as events, those of other processes on a shared store
// through its change feed, all in commit order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/db/path.h"
#include "server/db/rules.h"
#include "server/db/tree.h"
#include "server/http/event_stream.h"
#include "server/http/local_stream.h"

namespace server::store {
class NodeStore;
class NodeSession;
}  // namespace server::store

namespace server::db {

enum class WriteKind {
  set,     // replace the node at `path` with `value`
  update,  // `value` is an object of relative paths ("a/b" allowed) to replace
  push,    // `value` goes to a new time-ordered child of `path`
  remove,  // delete the node at `path`
};

struct Write {
  WriteKind kind = WriteKind::set;
  Path path;
  json value;  // as the client sent it (parsed)
  Caller caller;
  std::optional<std::string> ifMatch;  // apply only when the node's ETag is this
  bool wantEtag = false;               // fill WriteResult::etag (costs a read of the node)
};

struct WriteResult {
  unsigned status = 200;  // 200, 400, 401, 412, 500
  json body;              // what the client is answered (the stored value, {"name"}, or {"error"})
  std::string etag;       // with wantEtag: the node's ETag after the write; on 412 the current one
  std::string name;       // the key a push created
};

struct ReadResult {
  unsigned status = 200;  // 200 or 401
  json value;             // as clients read it
  std::string etag;       // with wantEtag: the whole node's ETag, from the same read
};

class Database {
 public:
  struct Options {
    // "FULL": every commit is synced before it is answered, so neither a
    // killed process nor a power loss loses it; "NORMAL" leaves the log in
    // the kernel's cache, which a killed process cannot lose either.
    std::string synchronous = "FULL";
    std::size_t readers = 8;  // pooled read connections
    // Players' nodes "Users"/<uid> hold only a valid name and picture. Off
    // only for test suites that use a player's node as scratch space.
    bool checkUserNodes = true;
    // Told of every committed batch: how long it took and how many writes
    // it held. Runs on the committing thread; must be quick.
    std::function<void(std::chrono::nanoseconds, std::size_t)> onCommit;
    // Told of every batch that did not commit, with the store's reason.
    // Runs on the committing thread; must be quick.
    std::function<void(const std::string&)> onCommitFailed;
  };
  // Opens (creating) the database file. Throws on failure.
  explicit Database(const std::filesystem::path& file);
  Database(const std::filesystem::path& file, Options options);
  // On another store (Options::synchronous is then the store's business).
  Database(std::unique_ptr<store::NodeStore> store, Options options);
  // Finishes every queued write, ends the listeners and closes.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The node at `path` if `caller` may read it (401 otherwise); `shallow`
  // turns an object's values into true; `wantEtag` fills ReadResult::etag.
  ReadResult read(const Path& path, const Caller& caller, bool shallow = false,
                  bool wantEtag = false);
  // May `caller` read `path` now? Looks only at what the rules need.
  bool mayRead(const Path& path, const Caller& caller);

  // Queues a write; `done` runs on the committing thread once it is durable
  // (or refused). Writes are applied in the order they are queued.
  void write(Write w, std::function<void(WriteResult)> done);
  // Queues a write and waits for its result.
  WriteResult writeNow(Write w);
  // A real commit through the committing thread, with the next batch:
  // `done` gets "" once it is durable, else the store's reason.
  void probeCommit(std::function<void(std::string problem)> done);

  // Opens a listener: sends the first "put" at "/" and then every change
  // below `path` on `stream`, until the stream closes, the rules stop
  // allowing the read ("cancel") or the caller's token expires
  // ("auth_revoked"). Returns false (and sends nothing) when `caller` may
  // not read `path`.
  bool listen(const Path& path, const Caller& caller, std::shared_ptr<http::EventStream> stream);

  // True while this process is the one of its store that does timed work
  // (always, unless the store is shared by several processes).
  bool leadsTimedWork();
  // Brings `feed` (a service's own listener) up to the store: on a shared
  // store, dispatches every batch committed by any process before this call,
  // then waits up to `deadline` for `feed` to handle what that sent it.
  // True once it has (at once on a store of its own); false at the deadline
  // or when the store cannot be read.
  bool catchUpThrough(http::LocalStream* feed, std::chrono::milliseconds deadline);

 private:
  struct Listener;
  struct Pending {
    Write write;
    std::function<void(WriteResult)> done;
    std::function<void(std::string)> probe;  // set: a health probe, no write
  };
  struct Change {
    Path path;
    bool update = false;
    json value;                                   // set: stored value at path; update: unused
    std::vector<std::pair<Path, json>> children;  // update: absolute path -> stored value
  };

  // A batch's changes as the feed carries them, and back.
  static std::string encodeChanges(const std::vector<Change>& changes);
  static std::vector<Change> decodeChanges(std::string_view body);
  void writerLoop();
  // Applies and commits one batch; `commitSent` tells whether the store
  // may have committed it before an exception.
  void commitBatch(std::vector<Pending>& batch, std::vector<WriteResult>& results,
                   std::vector<Change>& changes, std::uint64_t& seq, bool& commitSent);
  WriteResult apply(store::NodeSession& c, Pending& p, std::vector<Change>& changes);
  void dispatch(store::NodeSession& c, const std::vector<Change>& changes, std::uint64_t batch);
  // Hands a committed batch to the listeners once every batch before it
  // has been; those of other processes come from the store's feed.
  void publish(store::NodeSession& c, std::uint64_t seq, const std::vector<Change>& changes);
  // Dispatches every batch of the feed after the last one dispatched.
  // Called with feedMutex_ held.
  void catchUp(store::NodeSession& c);
  void feedLoop();
  // Ends every stream: its client starts again from a first "put".
  void endAllStreams();
  // Sends one event to `l` (and closes its stream after it when `close`), or
  // holds it while `l` waits for its first "put"; false once the stream is
  // closed. `batch` is the committed batch the event comes from.
  static bool deliver(Listener& l, std::uint64_t batch, std::string_view event, std::string data,
                      bool close = false);
  void expireTokens();
  std::unique_ptr<store::NodeSession> acquireReader();
  void releaseReader(std::unique_ptr<store::NodeSession> c);
  std::string pushKey(std::int64_t now);

  Options options_;
  std::unique_ptr<store::NodeStore> store_;
  std::unique_ptr<store::NodeSession> writer_;

  std::mutex readersMutex_;
  std::vector<std::unique_ptr<store::NodeSession>> readers_;

  std::mutex queueMutex_;
  std::condition_variable queueCv_, drainedCv_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread thread_;

  // The feed: batches are dispatched in sequence order, under feedMutex_;
  // dispatched_ is the last one dispatched.
  std::mutex feedMutex_;
  std::uint64_t dispatched_ = 0;
  std::unique_ptr<store::NodeSession> feedSession_;
  std::atomic<bool> feedStopping_{false};
  std::thread feedThread_;

  // Never held across a read of the store or a send that could wait.
  mutable std::mutex listenersMutex_;
  std::multimap<std::string, std::shared_ptr<Listener>> listeners_;
  std::multimap<std::int64_t, std::weak_ptr<Listener>> expiries_;
  std::atomic<std::size_t> deadListeners_{0};

  std::string writeFailure_;  // the store's error of a write of this batch (writer thread)
  std::int64_t lastPushTime_ = 0;
  std::string lastPushRandom_;
};

}  // namespace server::db
