#pragma once
// The score service's tables in a PostgreSQL store, shared by every server
// process on it: players, points per period key (with the player's country,
// so a country's list is one index range), the log of awards, accepted
// uuids, finished online matches and their claims.
//
// Every check that reads and then writes runs in one transaction that first
// locks the player's row (pgLockPlayer), so two processes deciding awards of
// one player take turns. The ranked lists are answered from memory, fed
// by the score feed below.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/score/score_store.h"

namespace server::db {
class Connection;
}

namespace server::store {

class PgConnection;
class PgTransaction;

void ensureScoreTables(PgConnection& c);

// ---- inside a transaction ----
// The player of `uid`, its row locked to the end of the transaction.
std::optional<score::PlayerRow> pgLockPlayer(PgConnection& c, const std::string& uid);
// The player of `uid`, unlocked.
std::optional<score::PlayerRow> pgFindPlayer(PgConnection& c, const std::string& uid);
bool pgPlayerExists(PgConnection& c, std::int64_t id);
// Adds a player of `uid` unless there is one; the row then locked.
score::PlayerRow pgLockOrAddPlayer(PgConnection& c, const std::string& uid, std::int64_t now);
// Writes every field of the player; a changed country moves its points along.
void pgPutPlayer(PgConnection& c, const score::PlayerRow& p);
// The player who sent `uuid`, when it was accepted.
std::optional<std::int64_t> pgUuidOwner(PgConnection& c, const std::string& uuid);
// Remembers an accepted uuid; false when it is already there.
bool pgAddUuid(PgConnection& c, const std::string& uuid, std::int64_t player, std::int64_t at);
// The next award's number (earlier awards rank first among equal points).
std::int64_t pgNextSeq(PgConnection& c);
// Adds r.points to the player's points of that period key; r.seq becomes theirs.
void pgAddPoints(PgConnection& c, const score::PointsRow& r, const std::string& city);
void pgAddAward(PgConnection& c, std::int64_t seq, std::int64_t player, std::int64_t points,
                const std::string& kind, const std::string& room, std::int64_t at);
// The finished matches of `room` with their claims.
std::vector<score::FinishedRow> pgFinished(PgConnection& c, const std::string& room);
void pgAddFinished(PgConnection& c, const score::FinishedRow& f);
void pgAddClaim(PgConnection& c, const std::string& room, std::int64_t ended, std::int64_t player);
// Whether the player took the award of a match that ended in [from, to).
bool pgClaimNear(PgConnection& c, std::int64_t player, std::int64_t from, std::int64_t to);
void pgPruneScores(PgConnection& c, std::int64_t uuidsBefore, std::int64_t matchesBefore);

// --migrate: copies the tables of a score.sqlite into the store's score
// tables (which must be empty: a store in use is never mixed with another
// folder's scores), then reads every row back and compares it.
struct ScoreCopy {
  bool refused = false;   // the store holds scores already (said on stderr)
  std::size_t rows = 0;   // rows copied
  std::size_t wrong = 0;  // rows that read back differently (the first few said on stderr)
  std::size_t players = 0, awards = 0;
};
ScoreCopy pgCopyScores(db::Connection& from, PgConnection& to);

// ---- the score feed ----
// Every sign-in and award appends a row to `score_feed` under the next
// number of `score_feed_head`, in its own transaction: the head row stays
// locked to the commit, so numbers are gapless and in commit order, and a
// process that has applied every row up to the head it read has seen every
// change committed before that read. Each process keeps the ranked lists in
// memory and follows the feed.
struct PgFeedRow {
  std::uint64_t seq = 0;
  std::int64_t player = 0;
  std::string uid, name, city;  // the player's row after the change
  std::int64_t award = 0;       // the award's sequence number (0: a sign-in)
  std::int64_t points = 0;      // what the award added
  std::int64_t at = 0;          // the award's time, which names its period keys
};
// Appends the change of `p` (an award when `award` > 0) as the last
// statement of `tx` and commits, then waits until the commit is on disk.
// The head row is held only from the append to the commit, sent together;
// the transaction must have begun with kFeedBegin, so the commit does not
// wait for the disk while it holds the head. Returns the row's number.
inline constexpr const char* kFeedBegin = "BEGIN; SET LOCAL synchronous_commit = off";
std::uint64_t pgCommitWithFeed(PgConnection& c, PgTransaction& tx, const score::PlayerRow& p,
                               std::int64_t award, std::int64_t points, std::int64_t at);
// The feed's head, and who and what the row numbered `seq` was (player -1
// when the row is not there, pruned or never written).
struct PgFeedHead {
  std::uint64_t head = 0;
  std::int64_t player = -1, award = -1;
};
PgFeedHead pgFeedHead(PgConnection& c, std::uint64_t seq);
// Calls `row` for the rows after `after` up to `upTo`, in order, a chunk at
// a time; false when one of them is missing (pruned: read everything again).
bool pgFeedAfter(PgConnection& c, std::uint64_t after, std::uint64_t upTo,
                 const std::function<void(const std::vector<PgFeedRow>&)>& chunk);
// Everything the lists are made of, from one snapshot: the feed's head,
// every player, then the points of each period's key in `keys`.
std::uint64_t pgLoadScores(PgConnection& c, const std::vector<std::int64_t>& keys,
                           const std::function<void(score::PlayerRow&&)>& player,
                           const std::function<void(const score::PointsRow&)>& points);

// A few connections to the store, one per request at a time.
class PgPool {
 public:
  explicit PgPool(std::string url);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;
  // A connection of the pool, reconnected when it was lost; back in the
  // pool when the holder goes.
  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> c);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& operator*() { return *c_; }
    PgConnection* operator->() { return c_.get(); }

   private:
    PgPool& pool_;
    std::unique_ptr<PgConnection> c_;
  };
  Lease take();

 private:
  std::string url_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

}  // namespace server::store
