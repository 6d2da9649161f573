#pragma once
// The score service's own SQLite file: players, points per period, the log
// of awards, accepted uuids, finished online matches and their claims. No
// player can write any of it; only the service's committing thread does,
// grouping the changes of concurrent requests into one transaction.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rules/table.h"
#include "server/db/sqlite.h"

namespace server::score {

struct PlayerRow {
  std::int64_t id = 0;  // the service's "userId"
  std::string uid, name, city;
  std::int64_t created = 0;
  std::int64_t allowance = 0, allowanceAt = 0;   // pending allowance and when it was that
  std::int64_t offlineAt = 0;                    // last offline award (0: none)
  std::int64_t streakDay = -1, streakCount = 0;  // last daily reward's day since 1970, its index
};

struct PointsRow {
  std::int64_t player = 0;
  int period = 0;  // Period as a number
  std::int64_t key = 0;
  std::int64_t points = 0;
  std::int64_t seq = 0;  // the award that brought them
};

struct FinishedRow {
  std::string room;
  std::int64_t ended = 0;  // the final document's time
  rules::Variant rules = rules::Variant::Draw;
  std::vector<std::string> seats;      // every seat, in order
  std::vector<std::string> finishers;  // the seats still at the table at the end
  std::string winner;
  std::vector<std::int64_t> claimedBy;  // players who took its award
};

// The uids of a stored JSON list of seats (anything else in it skipped).
std::vector<std::string> uidList(std::string_view text);

class ScoreStore {
 public:
  // Opens (creating) the file. Throws db::SqliteError.
  ScoreStore(const std::filesystem::path& file, std::string_view synchronous = "FULL");
  ~ScoreStore();  // commits what is queued
  ScoreStore(const ScoreStore&) = delete;
  ScoreStore& operator=(const ScoreStore&) = delete;

  // ---- reading, before the committing thread is used ----
  void eachPlayer(const std::function<void(PlayerRow&&)>& fn);
  // The rows of one period key (the current week, month or the total).
  void eachPoints(int period, std::int64_t key, const std::function<void(const PointsRow&)>& fn);
  // Accepted uuids with a time after `since`: uuid, player, time.
  void eachUuid(std::int64_t since,
                const std::function<void(std::string&&, std::int64_t, std::int64_t)>& fn);
  void eachFinished(std::int64_t since, const std::function<void(FinishedRow&&)>& fn);
  std::int64_t lastSeq();

  // ---- writing, on the committing thread (inside submit's work) ----
  void putPlayer(const PlayerRow& p);
  // Adds r.points to the player's points of that period key; r.seq becomes theirs.
  void addPoints(const PointsRow& r);
  void addAward(std::int64_t seq, std::int64_t player, std::int64_t points, std::string_view kind,
                std::string_view room, std::int64_t at);
  void addUuid(std::string_view uuid, std::int64_t player, std::int64_t at);
  void addFinished(const FinishedRow& f);
  void addClaim(std::string_view room, std::int64_t ended, std::int64_t player);
  // Forgets uuids timed before `uuidsBefore` and matches ended before `matchesBefore`.
  void prune(std::int64_t uuidsBefore, std::int64_t matchesBefore);

  // Queues `work` for the committing thread; `done(true)` runs there once
  // its transaction is durable, `done(false)` when it failed (then nothing
  // of that transaction is stored).
  void submit(std::function<void(ScoreStore&)> work, std::function<void(bool)> done);

  // The connection itself, for a bulk load before any server uses the file.
  db::Connection& connection() { return *conn_; }

 private:
  struct Job {
    std::function<void(ScoreStore&)> work;
    std::function<void(bool)> done;
  };
  void writerLoop();

  std::unique_ptr<db::Connection> conn_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace server::score
