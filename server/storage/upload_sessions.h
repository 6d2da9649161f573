#pragma once
// Resumable upload sessions: the bytes of pictures being uploaded in pieces,
// held until the upload is finalized (in memory; on a PostgreSQL store in its
// table, so that any process continues any session). A session is known only
// by an unguessable id and belongs to the player who started it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace server::store {
class PgConnection;
}

namespace server::storage {

struct UploadLimits {
  std::size_t maxSessions = 256;         // over all players
  std::size_t maxSessionsPerPlayer = 4;  // a player's oldest goes first
  std::size_t maxHeldBytes = 64u << 20;  // memory for partial bytes over all sessions
  std::chrono::seconds idle{3600};       // untouched this long, a session ends
};

// What one session holds. `metadata` is set once the upload was finalized
// (the stored object's metadata JSON); its bytes are gone by then.
struct UploadSession {
  std::string uid, bucket, name;
  std::string given;                    // the start request's JSON metadata, "{}" if none
  std::optional<std::size_t> declared;  // X-Goog-Upload-Header-Content-Length
  std::string bytes;
  std::size_t held = 0;  // memory claimed for `bytes`, counted against the bound
  std::string metadata;
  std::size_t stored = 0;  // the object's size once final
  bool finishing = false;  // a finalize is storing the bytes right now
  std::chrono::steady_clock::time_point used;

  bool final() const { return !metadata.empty(); }
};

class UploadSessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit UploadSessions(UploadLimits limits = {}, Clock now = {});
  ~UploadSessions();

  // Keeps the sessions in the PostgreSQL store `url` from now on (the
  // store's clock then counts, not `now`). Sessions idle too long are gone
  // for every process at once; their rows are removed only while
  // `leadsTimedWork` says this process does the store's timed work.
  void useStore(const std::string& url, std::function<bool()> leadsTimedWork);
  // Removes expired sessions (on a store: when this process leads the timed
  // work); every call of the others does it too. Returns how many went.
  std::size_t expire();

  // Opens a session and returns its new id, or nothing when the table is full
  // of unfinished sessions. Drops expired sessions and, beyond the per-player
  // bound, that player's least recently used one.
  std::optional<std::string> start(UploadSession session);

  // Runs `fn` on the live session `id` under the table's lock and returns
  // true; false when there is no such session (never was, cancelled or
  // expired). `fn` gets the room left for partial bytes over all sessions
  // and may change the session's bytes and `held`; the table's count
  // follows. When `fn` returns true the session counts as used now (its
  // owner touched it).
  bool with(const std::string& id, const std::function<bool(UploadSession&, std::size_t room)>& fn);

  // Ends a session; false when there was none.
  bool cancel(const std::string& id);

 private:
  void expireLocked(std::chrono::steady_clock::time_point now);
  void eraseLocked(std::map<std::string, UploadSession>::iterator it);
  std::optional<std::string> pgStart(UploadSession session);
  bool pgWith(const std::string& id,
              const std::function<bool(UploadSession&, std::size_t room)>& fn);
  bool pgCancel(const std::string& id);
  std::size_t pgExpireLocked();

  UploadLimits limits_;
  Clock now_;
  std::mutex mutex_;
  std::map<std::string, UploadSession> sessions_;
  std::size_t held_ = 0;
  std::unique_ptr<store::PgConnection> pg_;
  std::function<bool()> leads_;
};

}  // namespace server::storage
