/*
 * Keeps the score data in one SQLite file and groups queued changes into shared transactions.
 * submit() puts a job on queue_ under mutex_; writerLoop(), on its own thread, takes a batch of
 * jobs, runs their work inside one transaction and then tells each job's done callback how that
 * transaction ended. The reading methods use the same connection without taking mutex_, so they
 * belong before the first submit(). The put, add and prune methods open no transaction themselves:
 * they rely on being called from a job's work, where they share the batch's commit or its failure.
 */
#include "server/score/score_store.h"
#include "log/log.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace server::score {

namespace {

// Bounds how many jobs share one commit, and so one failure. With 1300 jobs waiting the writer
// commits 512, 512 and then 276.
constexpr std::size_t kMaxBatch = 512;

// Run at every opening, so each statement tolerates what already exists. IF NOT EXISTS leaves an
// existing table as it is: a column added here would not reach a file created earlier.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players(
  id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, name TEXT NOT NULL, city TEXT NOT NULL,
  created INTEGER NOT NULL, allowance INTEGER NOT NULL, allowance_at INTEGER NOT NULL,
  offline_at INTEGER NOT NULL, streak_day INTEGER NOT NULL, streak_count INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS points(
  player INTEGER NOT NULL, period INTEGER NOT NULL, period_key INTEGER NOT NULL,
  points INTEGER NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(period, period_key, player)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS awards(
  seq INTEGER PRIMARY KEY, player INTEGER NOT NULL, points INTEGER NOT NULL, kind TEXT NOT NULL,
  room TEXT NOT NULL, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS uuids(
  uuid TEXT PRIMARY KEY, player INTEGER NOT NULL, at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS uuids_by_time ON uuids(at);
CREATE TABLE IF NOT EXISTS finished(
  room TEXT NOT NULL, ended INTEGER NOT NULL, rules INTEGER NOT NULL, seats TEXT NOT NULL,
  finishers TEXT NOT NULL, winner TEXT NOT NULL, PRIMARY KEY(room, ended)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS finished_by_time ON finished(ended);
CREATE TABLE IF NOT EXISTS claims(
  room TEXT NOT NULL, ended INTEGER NOT NULL, player INTEGER NOT NULL,
  PRIMARY KEY(room, ended, player)) WITHOUT ROWID;
)sql";

}  // namespace

std::vector<std::string> uidList(std::string_view text) {
  std::vector<std::string> out;
  // The last argument turns parse exceptions off. Malformed text gives a discarded value, which is
  // no array, so the result is an empty list.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

ScoreStore::ScoreStore(const std::filesystem::path& file, std::string_view synchronous)
    : conn_(std::make_unique<db::Connection>(file, synchronous)) {
  conn_->exec(kSchema);
  // Started last, once the connection and the tables exist. If the schema fails, the constructor
  // throws with no thread running.
  thread_ = std::thread([this] { writerLoop(); });
}

ScoreStore::~ScoreStore() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  // Returns once the writer has drained the queue; the connection must outlive that, so it is
  // destroyed afterwards.
  thread_.join();
}

void ScoreStore::eachPlayer(const std::function<void(PlayerRow&&)>& fn) {
  // The columns are read by position below, so the two lists have to change together.
  db::StatementUse s(conn_->cached(
      "SELECT id, uid, name, city, created, allowance, allowance_at, offline_at, streak_day, "
      "streak_count FROM players ORDER BY id"));
  while (s->step()) {
    PlayerRow p;
    p.id = s->integer(0);
    p.uid = s->text(1);
    p.name = s->text(2);
    p.city = s->text(3);
    p.created = s->integer(4);
    p.allowance = s->integer(5);
    p.allowanceAt = s->integer(6);
    p.offlineAt = s->integer(7);
    p.streakDay = s->integer(8);
    p.streakCount = s->integer(9);
    fn(std::move(p));
  }
}

void ScoreStore::eachPoints(int period, std::int64_t key,
                            const std::function<void(const PointsRow&)>& fn) {
  // Period and key are the same for the whole result, so they are taken from the arguments instead
  // of being selected.
  db::StatementUse s(conn_->cached(
      "SELECT player, points, seq FROM points WHERE period = ?1 AND period_key = ?2"));
  s->bind(1, std::int64_t(period)).bind(2, key);
  while (s->step()) fn(PointsRow{s->integer(0), period, key, s->integer(1), s->integer(2)});
}

void ScoreStore::eachUuid(
    std::int64_t since, const std::function<void(std::string&&, std::int64_t, std::int64_t)>& fn) {
  // Strictly later: with `since` 1000 a row at 1000 is skipped and one at 1001 is passed on.
  db::StatementUse s(conn_->cached("SELECT uuid, player, at FROM uuids WHERE at > ?1"));
  s->bind(1, since);
  while (s->step()) fn(s->text(0), s->integer(1), s->integer(2));
}

void ScoreStore::eachFinished(std::int64_t since, const std::function<void(FinishedRow&&)>& fn) {
  db::StatementUse s(conn_->cached(
      "SELECT room, ended, rules, seats, finishers, winner FROM finished WHERE ended > ?1"));
  s->bind(1, since);
  while (s->step()) {
    FinishedRow f;
    f.room = s->text(0);
    f.ended = s->integer(1);
    // A number outside 0..2 has always been scored as Fives.
    f.rules = rules::variantFromInt(s->integer(2)).value_or(rules::Variant::Fives);
    f.seats = uidList(s->textView(3));
    f.finishers = uidList(s->textView(4));
    f.winner = s->text(5);
    // One lookup per match, while the outer statement still stands on its row. Room and end time
    // lead the primary key of claims, so this reads one short range of it.
    db::StatementUse c(conn_->cached("SELECT player FROM claims WHERE room = ?1 AND ended = ?2"));
    c->bind(1, f.room).bind(2, f.ended);
    while (c->step()) f.claimedBy.push_back(c->integer(0));
    fn(std::move(f));
  }
}

std::int64_t ScoreStore::lastSeq() {
  // max() over an empty table is NULL; coalesce turns that into 0.
  db::StatementUse s(conn_->cached("SELECT coalesce(max(seq), 0) FROM awards"));
  return s->step() ? s->integer(0) : 0;
}

void ScoreStore::putPlayer(const PlayerRow& p) {
  // Replaces the whole row, so `p` has to carry all fields, not just the changed ones. As uid is
  // unique too, a row with the same uid under another id is deleted by this.
  db::StatementUse s(conn_->cached(
      "INSERT OR REPLACE INTO players(id, uid, name, city, created, allowance, allowance_at, "
      "offline_at, streak_day, streak_count) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  s->bind(1, p.id).bind(2, p.uid).bind(3, p.name).bind(4, p.city).bind(5, p.created);
  s->bind(6, p.allowance).bind(7, p.allowanceAt).bind(8, p.offlineAt).bind(9, p.streakDay);
  s->bind(10, p.streakCount);
  s->run();
}

void ScoreStore::addPoints(const PointsRow& r) {
  // Changes, not totals: a transaction that failed leaves no trace in later ones.
  db::StatementUse s(conn_->cached(
      "INSERT INTO points(player, period, period_key, points, seq) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(period, period_key, player) DO UPDATE SET points = points + excluded.points, "
      "seq = excluded.seq"));
  s->bind(1, r.player).bind(2, std::int64_t(r.period)).bind(3, r.key).bind(4, r.points);
  s->bind(5, r.seq);
  s->run();
}

void ScoreStore::addAward(std::int64_t seq, std::int64_t player, std::int64_t points,
                          std::string_view kind, std::string_view room, std::int64_t at) {
  // A plain INSERT: a seq already in the log breaks the primary key and fails the whole batch.
  db::StatementUse s(conn_->cached(
      "INSERT INTO awards(seq, player, points, kind, room, at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
  s->bind(1, seq).bind(2, player).bind(3, points).bind(4, kind).bind(5, room).bind(6, at);
  s->run();
}

void ScoreStore::addUuid(std::string_view uuid, std::int64_t player, std::int64_t at) {
  // A uuid seen again takes the newer player and time, so prune() judges it by the latest one.
  db::StatementUse s(
      conn_->cached("INSERT OR REPLACE INTO uuids(uuid, player, at) VALUES(?1, ?2, ?3)"));
  s->bind(1, uuid).bind(2, player).bind(3, at);
  s->run();
}

void ScoreStore::addFinished(const FinishedRow& f) {
  // The first record of a room and end time stands; a later one with the same key is dropped
  // without an error.
  db::StatementUse s(
      conn_->cached("INSERT OR IGNORE INTO finished(room, ended, rules, seats, finishers, winner) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
  s->bind(1, f.room).bind(2, f.ended).bind(3, std::int64_t(rules::toInt(f.rules)));
  // Both lists become JSON arrays, which eachFinished() reads back through uidList(). dump()
  // throws on text that is not UTF-8, which fails the batch.
  s->bind(4, nlohmann::json(f.seats).dump()).bind(5, nlohmann::json(f.finishers).dump());
  s->bind(6, f.winner);
  s->run();
}

void ScoreStore::addClaim(std::string_view room, std::int64_t ended, std::int64_t player) {
  // A repeated claim changes nothing and is not reported, so a caller that must know has to check
  // beforehand.
  db::StatementUse s(
      conn_->cached("INSERT OR IGNORE INTO claims(room, ended, player) VALUES(?1, ?2, ?3)"));
  s->bind(1, room).bind(2, ended).bind(3, player);
  s->run();
}

void ScoreStore::prune(std::int64_t uuidsBefore, std::int64_t matchesBefore) {
  {
    db::StatementUse s(conn_->cached("DELETE FROM uuids WHERE at < ?1"));
    s->bind(1, uuidsBefore);
    s->run();
  }
  {
    // Claims have no foreign key to finished, so they are deleted here with the same cutoff;
    // otherwise they would outlive their match.
    db::StatementUse s(conn_->cached("DELETE FROM claims WHERE ended < ?1"));
    s->bind(1, matchesBefore);
    s->run();
  }
  db::StatementUse s(conn_->cached("DELETE FROM finished WHERE ended < ?1"));
  s->bind(1, matchesBefore);
  s->run();
}

void ScoreStore::submit(std::function<void(ScoreStore&)> work, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{std::move(work), std::move(done)});
  }
  // Notified after the mutex is released, so the woken writer does not run straight into it.
  cv_.notify_one();
}

void ScoreStore::writerLoop() {
  for (;;) {
    // Lives outside the locked block: the mutex is held just to move jobs over, and submit() does
    // not wait for a commit.
    std::vector<Job> batch;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Waking with an empty queue means stopping_ is set. While jobs remain the loop goes on,
      // which is how the destructor gets them stored.
      if (queue_.empty()) return;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    bool ok = true;
    // An exception from one job's work skips commit() and the remaining work, so the whole batch
    // fails together.
    try {
      db::Transaction t(*conn_, true);
      for (auto& j : batch)
        if (j.work) j.work(*this);
      t.commit();
    } catch (const std::exception& e) {
      logging::error("Score",
                     logging::format("cannot store %zu changes: %s", batch.size(), e.what()));
      ok = false;
    }
    // Called after the transaction has ended and without the mutex, so a callback may submit()
    // again. A false also reaches jobs whose own work ran through. An exception from a callback is
    // not caught here and would end the process.
    for (auto& j : batch)
      if (j.done) j.done(ok);
  }
}

}  // namespace server::score
