/*
 * Keeps the score data in PostgreSQL: it copies a SQLite score file into the store and checks the
 * copy, reads and writes single rows, and passes on changes through a numbered feed. The row
 * functions run on the caller's connection and open no transaction, so locks and grouped writes
 * last only as long as the transaction the caller holds. pgCommitWithFeed ends such a transaction
 * with a feed row. A reader starts with pgLoadScores, goes on from the number it returns with
 * pgFeedAfter, and loads again when that reports a gap. PgPool lends out the connections.
 */
#include "server/store/pg_score.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "server/db/sqlite.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"

namespace server::store {

namespace {

// The next `n` rows of the open cursor `cursor` (none once it is done).
PgResult fetchFrom(PgConnection& c, const std::string& cursor, int n) {
  // FETCH takes no bound parameters, so the count and the cursor name go into the text; both come
  // from constants in this file.
  const std::string sql = "FETCH " + std::to_string(n) + " FROM " + cursor;
  PGresult* fetched = PQexec(c.handle(), sql.c_str());
  // PQexec may return null (out of memory, nothing sent). PQresultStatus reads null as a fatal
  // error, so this one test covers it, and the message then comes from the connection.
  if (PQresultStatus(fetched) != PGRES_TUPLES_OK) {
    // Copied into a string before PQclear, which frees the text a result's message points to.
    std::string msg = fetched ? PQresultErrorMessage(fetched) : PQerrorMessage(c.handle());
    PQclear(fetched);
    throw PgError("store: " + msg, !c.ok());
  }
  return PgResult(fetched);
}

// Decimal text of a whole number, used both for bound parameters and for numbers written into a
// statement.
std::string num(std::int64_t v) {
  return std::to_string(v);
}

// The order is fixed by playerAt, which reads these columns by position: a column added or moved
// here must be moved there too.
const char* kPlayerColumns =
    "id, uid, name, city, created, allowance, allowance_at, offline_at, streak_day, streak_count";

// Reads one row selected with kPlayerColumns; column 0 is the id and column 9 the streak count.
score::PlayerRow playerAt(const PgResult& r, int row) {
  score::PlayerRow p;
  p.id = r.integer(row, 0);
  p.uid = std::string(r.text(row, 1));
  p.name = std::string(r.text(row, 2));
  p.city = std::string(r.text(row, 3));
  p.created = r.integer(row, 4);
  p.allowance = r.integer(row, 5);
  p.allowanceAt = r.integer(row, 6);
  p.offlineAt = r.integer(row, 7);
  p.streakDay = r.integer(row, 8);
  p.streakCount = r.integer(row, 9);
  return p;
}

// With `lock` the row stays locked until the surrounding transaction ends; outside a transaction
// the lock is gone as soon as the statement is. A uid that has no row locks nothing, which is why
// pgLockOrAddPlayer has to insert and then select again.
std::optional<score::PlayerRow> selectPlayer(PgConnection& c, const std::string& uid, bool lock) {
  auto r = c.query(std::string("SELECT ") + kPlayerColumns + " FROM score_players WHERE uid = $1" +
                       (lock ? " FOR UPDATE" : ""),
                   {uid});
  if (r.rows() == 0) return std::nullopt;
  return playerAt(r, 0);
}

// A table of score.sqlite and its counterpart in the store, read in the
// same order on both sides (text keys byte by byte).
struct ScoreTable {
  // Used in log lines, and by pgCopyScores to pick out the player and award counts.
  const char* name;
  const char* from;  // SELECT in score.sqlite
  const char* into;  // the store's table and columns
  // Must equal the number of columns in `from`, `into` and `readBack`: copyTable cuts its flat
  // parameter list into rows by it, and checkTable compares that many columns.
  int columns;
  const char* readBack;  // SELECT in the store
};

// The text keys are read back with COLLATE "C" because SQLite sorts text by its bytes by default;
// under a database locale the two sides could come in different orders and unlike rows would be
// compared. A points row whose player is missing gets '' as its city, since the store's column
// takes no null.
const ScoreTable kScoreTables[] = {
    {"players",
     "SELECT id, uid, name, city, created, allowance, allowance_at, offline_at, streak_day, "
     "streak_count FROM players ORDER BY id",
     "score_players(id, uid, name, city, created, allowance, allowance_at, offline_at, "
     "streak_day, streak_count)",
     10,
     "SELECT id, uid, name, city, created, allowance, allowance_at, offline_at, streak_day, "
     "streak_count FROM score_players ORDER BY id"},
    // The store keeps each player's country with their points.
    {"points",
     "SELECT s.period, s.period_key, s.player, coalesce(p.city, ''), s.points, s.seq "
     "FROM points s LEFT JOIN players p ON p.id = s.player "
     "ORDER BY s.period, s.period_key, s.player",
     "score_points(period, period_key, player, city, points, seq)", 6,
     "SELECT period, period_key, player, city, points, seq FROM score_points "
     "ORDER BY period, period_key, player"},
    {"awards", "SELECT seq, player, points, kind, room, at FROM awards ORDER BY seq",
     "score_awards(seq, player, points, kind, room, at)", 6,
     "SELECT seq, player, points, kind, room, at FROM score_awards ORDER BY seq"},
    {"uuids", "SELECT uuid, player, at FROM uuids ORDER BY uuid", "score_uuids(uuid, player, at)",
     3, "SELECT uuid, player, at FROM score_uuids ORDER BY uuid COLLATE \"C\""},
    {"finished",
     "SELECT room, ended, rules, seats, finishers, winner FROM finished ORDER BY room, ended",
     "score_finished(room, ended, rules, seats, finishers, winner)", 6,
     "SELECT room, ended, rules, seats, finishers, winner FROM score_finished "
     "ORDER BY room COLLATE \"C\", ended"},
    {"claims", "SELECT room, ended, player FROM claims ORDER BY room, ended, player",
     "score_claims(room, ended, player)", 3,
     "SELECT room, ended, player FROM score_claims ORDER BY room COLLATE \"C\", ended, player"},
};

// At 10 columns, the widest table here, this makes 5000 parameters, well under the 65535 that one
// PostgreSQL statement can bind.
constexpr std::size_t kCopyChunk = 500;  // rows per INSERT

// Streams the file's rows as text into INSERT statements of many rows and returns how many it
// read. It opens no transaction, so the caller decides whether the tables are copied together.
std::size_t copyTable(db::Connection& from, PgConnection& to, const ScoreTable& t) {
  std::size_t n = 0;
  std::vector<PgParam> params;
  auto flush = [&] {
    if (params.empty()) return;
    std::string sql = std::string("INSERT INTO ") + t.into + " VALUES ";
    // The row count comes from what has gathered, because the last batch is usually shorter than
    // kCopyChunk.
    for (std::size_t row = 0; row < params.size() / std::size_t(t.columns); ++row) {
      sql += row ? ", (" : "(";
      // Parameters are numbered across the whole statement: with 3 columns, row 0 is ($1, $2, $3)
      // and row 1 is ($4, $5, $6).
      for (int col = 0; col < t.columns; ++col)
        sql += (col ? ", $" : "$") +
               std::to_string(row * std::size_t(t.columns) + std::size_t(col) + 1);
      sql += ")";
    }
    to.query(sql, params);
    params.clear();
  };
  db::StatementUse s(from.cached(t.from));
  while (s->step()) {
    for (int col = 0; col < t.columns; ++col) params.emplace_back(s->text(col));
    ++n;
    if (params.size() >= kCopyChunk * std::size_t(t.columns)) flush();
  }
  // Sends the rows left over after the last full batch. With none left `flush` does nothing, as
  // VALUES without a row would be a syntax error.
  flush();
  return n;
}

// Reads the store's table back through a cursor, side by side with the file's.
std::size_t checkTable(db::Connection& from, PgConnection& to, const ScoreTable& t) {
  // Counts every difference in this table, while only the first ten are logged.
  std::size_t wrong = 0;
  auto say = [&](const std::string& what) {
    if (wrong++ < 10)
      logging::error("dominoes-server", logging::format("score %s: %s", t.name, what.c_str()));
  };
  // A cursor without HOLD exists only inside a transaction, so the caller must have one open.
  to.exec(std::string("DECLARE score_check NO SCROLL CURSOR FOR ") + t.readBack);
  db::StatementUse s(from.cached(t.from));
  // While `fileDone` is false, `s` stands on a file row that has not been compared yet; every step
  // below keeps that true.
  bool fileDone = !s->step();
  for (;;) {
    // Pages keep memory use bounded however large the table is.
    PgResult page = fetchFrom(to, "score_check", 2000);
    if (page.rows() == 0) break;
    for (int row = 0; row < page.rows(); ++row) {
      if (fileDone) {
        say("a row the file does not have: " + std::string(page.text(row, 0)));
        continue;
      }
      // Rows are paired by position, not by key, so one lost row shifts the pairs after it. With
      // 1, 2, 3 in the file and 1, 3 in the store, 3 is compared with 2, then the file's 3 counts
      // as missing: two differences for one lost row.
      for (int col = 0; col < t.columns; ++col)
        if (page.text(row, col) != s->textView(col)) {
          say("the row of " + s->text(0) + " reads back differently");
          break;
        }
      // Moves on after a mismatch too, so that each file row is used for one store row only.
      fileDone = !s->step();
    }
  }
  // The store's rows have run out; whatever the file still holds never arrived.
  for (; !fileDone; fileDone = !s->step()) say("the row of " + s->text(0) + " is missing");
  // The next table declares a cursor of the same name in the same transaction, which would fail if
  // this one were still open.
  to.exec("CLOSE score_check");
  return wrong;
}

}  // namespace

// The copy is committed before it is checked, so a nonzero `wrong` reports differences but undoes
// nothing. A refused copy returns with its counts at zero.
ScoreCopy pgCopyScores(db::Connection& from, PgConnection& to) {
  ScoreCopy out;
  ensureScoreTables(to);
  {
    // One transaction for all the tables, so that no reader sees some of them filled and others
    // still empty.
    PgTransaction t(to);
    // One copy at a time, and none into a store that holds scores.
    to.query("LOCK TABLE score_players, score_points, score_awards IN EXCLUSIVE MODE");
    // Asked only once the lock is held: two copies asking first could both find the store empty.
    // EXCLUSIVE mode holds back other writers and lockers until the transaction ends, but lets
    // plain reads through.
    if (to.query("SELECT 1 FROM score_players UNION ALL SELECT 1 FROM score_awards LIMIT 1")
            .rows() > 0) {
      logging::error("dominoes-server", "the store holds scores already; migrate into a new store");
      out.refused = true;
      return out;
    }
    for (const auto& table : kScoreTables) {
      const std::size_t n = copyTable(from, to, table);
      out.rows += n;
      if (std::string_view(table.name) == "players") out.players = n;
      if (std::string_view(table.name) == "awards") out.awards = n;
    }
    // New players and awards number on from the copied ones.
    to.query(
        "SELECT setval('score_player_ids', coalesce((SELECT max(id) FROM score_players), 0) + 1, "
        "false), setval('score_award_seq', coalesce((SELECT max(seq) FROM score_awards), 0) + 1, "
        "false)");
    // The false given to setval above makes the next nextval return the very number set: a highest
    // id of 41 gives 42, and an empty table gives 1.
    t.commit();
  }
  // Fresh statistics and visibility for the lists' first queries.
  to.exec("VACUUM ANALYZE score_players, score_points");
  // A second transaction, because VACUUM cannot run inside one. REPEATABLE READ lets all the
  // cursors of the check read one snapshot.
  PgTransaction t(to, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  for (const auto& table : kScoreTables) out.wrong += checkTable(from, to, table);
  t.commit();
  return out;
}

// Can run at every start: what exists already is left as it is, and score_feed_head keeps its
// count.
void ensureScoreTables(PgConnection& c) {
  // Goes first because it refuses a store of another layout version before any score table is
  // made. It has released kSchemaLock by the time it returns, so the lock is taken again below.
  ensureSchema(c);
  c.query("SELECT pg_advisory_lock($1)", {num(kSchemaLock)});
  try {
    // score_feed_head can hold just one row, since its key is a boolean that must be true. That
    // row starts at 0, so the first feed row gets number 1.
    c.exec(
        "CREATE SEQUENCE IF NOT EXISTS score_player_ids;"
        "CREATE SEQUENCE IF NOT EXISTS score_award_seq;"
        "CREATE TABLE IF NOT EXISTS score_players(id bigint PRIMARY KEY, uid text NOT NULL "
        "UNIQUE, name text NOT NULL, city text NOT NULL, created bigint NOT NULL, "
        "allowance bigint NOT NULL, allowance_at bigint NOT NULL, offline_at bigint NOT NULL, "
        "streak_day bigint NOT NULL, streak_count bigint NOT NULL);"
        "CREATE TABLE IF NOT EXISTS score_points(period smallint NOT NULL, period_key bigint NOT "
        "NULL, player bigint NOT NULL, city text COLLATE \"C\" NOT NULL, points bigint NOT NULL, "
        "seq bigint NOT NULL, PRIMARY KEY(period, period_key, player));"
        // The lists are read from memory, so their order needs no index
        // that every award would pay for (stores made before keep none).
        "DROP INDEX IF EXISTS score_points_world;"
        "DROP INDEX IF EXISTS score_points_country;"
        "CREATE INDEX IF NOT EXISTS score_points_player ON score_points(player);"
        "CREATE TABLE IF NOT EXISTS score_awards(seq bigint PRIMARY KEY, player bigint NOT NULL, "
        "points bigint NOT NULL, kind text NOT NULL, room text NOT NULL, at bigint NOT NULL);"
        "CREATE TABLE IF NOT EXISTS score_uuids(uuid text PRIMARY KEY, player bigint NOT NULL, "
        "at bigint NOT NULL);"
        "CREATE INDEX IF NOT EXISTS score_uuids_by_time ON score_uuids(at);"
        "CREATE TABLE IF NOT EXISTS score_finished(room text NOT NULL, ended bigint NOT NULL, "
        "rules integer NOT NULL, seats text NOT NULL, finishers text NOT NULL, "
        "winner text NOT NULL, PRIMARY KEY(room, ended));"
        "CREATE INDEX IF NOT EXISTS score_finished_by_time ON score_finished(ended);"
        "CREATE TABLE IF NOT EXISTS score_claims(room text NOT NULL, ended bigint NOT NULL, "
        "player bigint NOT NULL, PRIMARY KEY(room, ended, player));"
        "CREATE INDEX IF NOT EXISTS score_claims_by_player ON score_claims(player, ended);"
        "CREATE TABLE IF NOT EXISTS score_feed_head(one boolean PRIMARY KEY DEFAULT true "
        "CHECK (one), seq bigint NOT NULL);"
        "INSERT INTO score_feed_head(one, seq) VALUES (true, 0) ON CONFLICT DO NOTHING;"
        "CREATE TABLE IF NOT EXISTS score_feed(seq bigint PRIMARY KEY, player bigint NOT NULL, "
        "uid text NOT NULL, name text NOT NULL, city text NOT NULL, award bigint NOT NULL, "
        "points bigint NOT NULL, at bigint NOT NULL, written timestamptz NOT NULL DEFAULT "
        "now());"
        "CREATE INDEX IF NOT EXISTS score_feed_by_time ON score_feed(written);");
  } catch (...) {
    // A session's advisory lock outlives a failed statement and even a rollback. Left held, it
    // would block every other process that sets up the schema for as long as this connection
    // lives.
    c.query("SELECT pg_advisory_unlock($1)", {num(kSchemaLock)});
    throw;
  }
  c.query("SELECT pg_advisory_unlock($1)", {num(kSchemaLock)});
}

// Call it inside the transaction that will write the player back, so that nobody else changes the
// row between the read and pgPutPlayer.
std::optional<score::PlayerRow> pgLockPlayer(PgConnection& c, const std::string& uid) {
  return selectPlayer(c, uid, true);
}

// Takes no lock, so the row may have changed by the time the caller acts on it.
std::optional<score::PlayerRow> pgFindPlayer(PgConnection& c, const std::string& uid) {
  return selectPlayer(c, uid, false);
}

bool pgPlayerExists(PgConnection& c, std::int64_t id) {
  return c.query("SELECT 1 FROM score_players WHERE id = $1", {num(id)}).rows() > 0;
}

// Returns the player's row locked, adding it first when there is none. A new player has empty name
// and city, an allowance of 0 dated `now`, and a streak day of -1.
score::PlayerRow pgLockOrAddPlayer(PgConnection& c, const std::string& uid, std::int64_t now) {
  // Tried first because nextval in the INSERT uses up an id even when the row turns out to exist.
  if (auto p = pgLockPlayer(c, uid)) return *p;
  // Two processes may add the same player at once: one row wins, both lock it.
  c.query(
      "INSERT INTO score_players(id, uid, name, city, created, allowance, allowance_at, "
      "offline_at, streak_day, streak_count) VALUES(nextval('score_player_ids'), $1, '', '', $2, "
      "0, $2, 0, -1, 0) ON CONFLICT (uid) DO NOTHING",
      {uid, num(now)});
  // Read again instead of built from the values above, as the row may be the one another process
  // added, with contents of its own.
  auto p = pgLockPlayer(c, uid);
  if (!p) throw PgError("the score player " + uid + " was not added", false);
  return *p;
}

// Writes every column but the id and uid. The `old` part reads the snapshot from before the
// update, so one statement both stores the new city and returns the previous one. An id with no
// row changes nothing and raises no error.
void pgPutPlayer(PgConnection& c, const score::PlayerRow& p) {
  auto r = c.query(
      "WITH old AS (SELECT city FROM score_players WHERE id = $1) "
      "UPDATE score_players SET name = $2, city = $3, created = $4, allowance = $5, "
      "allowance_at = $6, offline_at = $7, streak_day = $8, streak_count = $9 WHERE id = $1 "
      "RETURNING (SELECT city FROM old)",
      {num(p.id), p.name, p.city, num(p.created), num(p.allowance), num(p.allowanceAt),
       num(p.offlineAt), num(p.streakDay), num(p.streakCount)});
  // score_points carries a copy of the city, so a move has to reach the player's rows of all
  // periods. The usual case, an unchanged city, skips that second update.
  if (r.rows() > 0 && r.text(0, 0) != p.city)
    c.query("UPDATE score_points SET city = $2 WHERE player = $1", {num(p.id), p.city});
}

std::optional<std::int64_t> pgUuidOwner(PgConnection& c, const std::string& uuid) {
  auto r = c.query("SELECT player FROM score_uuids WHERE uuid = $1", {uuid});
  if (r.rows() == 0) return std::nullopt;
  return r.integer(0, 0);
}

// True only for the call that inserted the uuid. A repeated one keeps its first player and time,
// and of two processes adding it at once just one gets true.
bool pgAddUuid(PgConnection& c, const std::string& uuid, std::int64_t player, std::int64_t at) {
  return c.query(
              "INSERT INTO score_uuids(uuid, player, at) VALUES($1, $2, $3) ON CONFLICT (uuid) "
              "DO NOTHING",
              {uuid, num(player), num(at)})
             .affected() > 0;
}

// A sequence does not take numbers back on rollback, so award numbers can have gaps, unlike the
// feed's.
std::int64_t pgNextSeq(PgConnection& c) {
  return c.query("SELECT nextval('score_award_seq')").integer(0, 0);
}

// Adds to the row instead of replacing it: 30 points held and 12 given make 42. The database does
// the sum under the row's lock, so awards arriving together are all counted. `seq` and `city` take
// the values of the latest call.
void pgAddPoints(PgConnection& c, const score::PointsRow& r, const std::string& city) {
  c.query(
      "INSERT INTO score_points(period, period_key, player, city, points, seq) "
      "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT (period, period_key, player) DO UPDATE SET "
      "points = score_points.points + excluded.points, seq = excluded.seq, city = excluded.city",
      {num(r.period), num(r.key), num(r.player), city, num(r.points), num(r.seq)});
}

// `seq` is the primary key and there is no ON CONFLICT, so a number used twice is an error and not
// a silent skip.
void pgAddAward(PgConnection& c, std::int64_t seq, std::int64_t player, std::int64_t points,
                const std::string& kind, const std::string& room, std::int64_t at) {
  c.query(
      "INSERT INTO score_awards(seq, player, points, kind, room, at) VALUES($1, $2, $3, $4, $5, "
      "$6)",
      {num(seq), num(player), num(points), kind, room, num(at)});
}

// The room's finished matches, oldest first, each with the players who claimed it. The LEFT JOIN
// keeps matches without claims; their list comes back as '' and `claimedBy` stays empty. The order
// within `claimedBy` is not fixed.
std::vector<score::FinishedRow> pgFinished(PgConnection& c, const std::string& room) {
  std::vector<score::FinishedRow> out;
  auto r = c.query(
      "SELECT f.ended, f.rules, f.seats, f.finishers, f.winner, "
      "coalesce(string_agg(k.player::text, ','), '') FROM score_finished f "
      "LEFT JOIN score_claims k ON k.room = f.room AND k.ended = f.ended "
      "WHERE f.room = $1 GROUP BY f.room, f.ended ORDER BY f.ended",
      {room});
  for (int i = 0; i < r.rows(); ++i) {
    score::FinishedRow f;
    f.room = room;
    f.ended = r.integer(i, 0);
    // A number outside 0..2 has always been scored as Fives.
    f.rules = rules::variantFromInt(int(r.integer(i, 1))).value_or(rules::Variant::Fives);
    // Seats and finishers are stored as the JSON text that pgAddFinished writes.
    f.seats = score::uidList(r.text(i, 2));
    f.finishers = score::uidList(r.text(i, 3));
    f.winner = std::string(r.text(i, 4));
    std::string_view claims = r.text(i, 5);
    // Splits on commas. For "7,12" the first pass ends at 1, gives 7 and moves to 2; the second
    // finds no comma, ends at the size, 4, and gives 12; `at` is then 5 and the loop stops.
    for (std::size_t at = 0; at < claims.size();) {
      std::size_t end = std::min(claims.find(',', at), claims.size());
      f.claimedBy.push_back(std::stoll(std::string(claims.substr(at, end - at))));
      at = end + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// A match is known by its room and end time. Storing it again leaves the first record as it was,
// so a repeat is harmless.
void pgAddFinished(PgConnection& c, const score::FinishedRow& f) {
  c.query(
      "INSERT INTO score_finished(room, ended, rules, seats, finishers, winner) "
      "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT (room, ended) DO NOTHING",
      {f.room, num(f.ended), num(rules::toInt(f.rules)), nlohmann::json(f.seats).dump(),
       nlohmann::json(f.finishers).dump(), f.winner});
}

// Claiming the same match twice for a player leaves one row, and the caller is not told which call
// added it.
void pgAddClaim(PgConnection& c, const std::string& room, std::int64_t ended, std::int64_t player) {
  c.query("INSERT INTO score_claims(room, ended, player) VALUES($1, $2, $3) ON CONFLICT DO NOTHING",
          {room, num(ended), num(player)});
}

// The range includes `from` but not `to`: with 100 and 200, a match ended at 100 counts and one
// ended at 200 does not.
bool pgClaimNear(PgConnection& c, std::int64_t player, std::int64_t from, std::int64_t to) {
  return c.query(
              "SELECT 1 FROM score_claims WHERE player = $1 AND ended >= $2 AND ended < $3 "
              "LIMIT 1",
              {num(player), num(from), num(to)})
             .rows() > 0;
}

// Rows exactly at a cutoff stay. The caller's times govern uuids and matches, while the feed is
// cut by the database's own clock, the one that stamped `written`.
void pgPruneScores(PgConnection& c, std::int64_t uuidsBefore, std::int64_t matchesBefore) {
  c.query("DELETE FROM score_uuids WHERE at < $1", {num(uuidsBefore)});
  c.query("DELETE FROM score_claims WHERE ended < $1", {num(matchesBefore)});
  c.query("DELETE FROM score_finished WHERE ended < $1", {num(matchesBefore)});
  // A few minutes of the feed for processes that fell behind; one further
  // behind reads the lists again.
  c.query("DELETE FROM score_feed WHERE written < now() - interval '10 minutes'");
}

// Updating the single head row locks it until the commit, so feed numbers follow commit order, and
// a rollback gives its number back: readers can count on numbers without gaps. It also makes these
// commits queue for that row, so the update is left to the very end. `tx` is finished afterwards.
std::uint64_t pgCommitWithFeed(PgConnection& c, PgTransaction& tx, const score::PlayerRow& p,
                               std::int64_t award, std::int64_t points, std::int64_t at) {
  auto r = tx.commitAfter(
      "WITH h AS (UPDATE score_feed_head SET seq = seq + 1 RETURNING seq) "
      "INSERT INTO score_feed(seq, player, uid, name, city, award, points, at) "
      "SELECT h.seq, $1, $2, $3, $4, $5, $6, $7 FROM h RETURNING seq",
      {num(p.id), p.uid, p.name, p.city, num(award), num(points), num(at)});
  // A transaction of its own that writes (a row of this connection's own,
  // so nobody waits for it) and commits synchronously flushes the log up to
  // its commit record, which lies after the one above.
  c.query(
      "INSERT INTO flush_marks(pid, n) VALUES(pg_backend_pid(), 1) "
      "ON CONFLICT (pid) DO UPDATE SET n = flush_marks.n + 1");
  // The feed number is handed back only after the flush_marks statement has returned.
  return std::uint64_t(r.integer(0, 0));
}

// Returns the newest feed number along with the player and award of row `seq`. Both are -1 when
// that row is not there, as for 0 or a row already pruned, since the join keeps the head either
// way.
PgFeedHead pgFeedHead(PgConnection& c, std::uint64_t seq) {
  auto r = c.query(
      "SELECT h.seq, coalesce(f.player, -1), coalesce(f.award, -1) FROM score_feed_head h "
      "LEFT JOIN score_feed f ON f.seq = $1",
      {num(std::int64_t(seq))});
  if (r.rows() == 0) return {};
  return PgFeedHead{std::uint64_t(r.integer(0, 0)), r.integer(0, 1), r.integer(0, 2)};
}

// Hands the rows after `after` up to `upTo` to `chunk` in order, and returns false when one is
// missing. From 5 to 8 it needs 6, 7 and 8; if 6 was pruned, the first row read is 7 and it gives
// up. Earlier pages may have been delivered by then. Nothing to read counts as success.
bool pgFeedAfter(PgConnection& c, std::uint64_t after, std::uint64_t upTo,
                 const std::function<void(const std::vector<PgFeedRow>&)>& chunk) {
  constexpr int kChunk = 2000;
  std::vector<PgFeedRow> rows;
  while (after < upTo) {
    auto r = c.query(
        "SELECT seq, player, uid, name, city, award, points, at FROM score_feed "
        "WHERE seq > $1 AND seq <= $2 ORDER BY seq LIMIT $3",
        {num(std::int64_t(after)), num(std::int64_t(upTo)), num(kChunk)});
    // Rows are still due here, so an empty page means they are gone, not that the reader has
    // caught up.
    if (r.rows() == 0) return false;
    rows.clear();
    for (int i = 0; i < r.rows(); ++i) {
      PgFeedRow f;
      f.seq = std::uint64_t(r.integer(i, 0));
      // Leaves before `chunk` is called, so no part of a page with a gap is delivered.
      if (f.seq != after + 1) return false;
      f.player = r.integer(i, 1);
      f.uid = std::string(r.text(i, 2));
      f.name = std::string(r.text(i, 3));
      f.city = std::string(r.text(i, 4));
      f.award = r.integer(i, 5);
      f.points = r.integer(i, 6);
      f.at = r.integer(i, 7);
      after = f.seq;
      rows.push_back(std::move(f));
    }
    // The vector is emptied and filled again for the next page, so `chunk` must copy what it wants
    // to keep.
    chunk(rows);
  }
  return true;
}

namespace {

// Runs `sql` (no parameters) through a cursor, `row` for each result row.
void eachFetched(PgConnection& c, const std::string& sql,
                 const std::function<void(const PgResult&, int)>& row) {
  // `sql` becomes part of the statement as it is, so it may hold only text and numbers made by
  // this code. The cursor needs an open transaction.
  c.exec("DECLARE score_load NO SCROLL CURSOR FOR " + sql);
  for (;;) {
    PgResult page = fetchFrom(c, "score_load", 20000);
    if (page.rows() == 0) break;
    for (int i = 0; i < page.rows(); ++i) row(page, i);
  }
  // Frees the name for the next list loaded in the same transaction.
  c.exec("CLOSE score_load");
}

}  // namespace

// A position in `keys` is the period's number and the value there its period_key: keys[1] selects
// period 1. The callbacks run while the transaction is open, players before points.
std::uint64_t pgLoadScores(PgConnection& c, const std::vector<std::int64_t>& keys,
                           const std::function<void(score::PlayerRow&&)>& player,
                           const std::function<void(const score::PointsRow&)>& points) {
  PgTransaction t(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // Read in the same snapshot as the lists, so they hold exactly the changes up to `head`.
  // Continuing the feed after it neither skips an award nor counts one twice.
  const auto head = std::uint64_t(c.query("SELECT seq FROM score_feed_head").integer(0, 0));
  eachFetched(c, "SELECT id, uid, name, city FROM score_players ORDER BY id",
              [&](const PgResult& r, int i) {
                // Only the four selected columns are set; the other fields of the row are not
                // loaded.
                score::PlayerRow p;
                p.id = r.integer(i, 0);
                p.uid = std::string(r.text(i, 1));
                p.name = std::string(r.text(i, 2));
                p.city = std::string(r.text(i, 3));
                player(std::move(p));
              });
  for (std::size_t period = 0; period < keys.size(); ++period)
    // Whole numbers of the service's own, so written into the text.
    eachFetched(
        c,
        "SELECT player, points, seq FROM score_points WHERE period = " + num(std::int64_t(period)) +
            " AND period_key = " + num(keys[period]) + " AND points > 0",
        [&](const PgResult& r, int i) {
          // The period and key come from the loop, as the query has already fixed them.
          points(score::PointsRow{r.integer(i, 0), int(period), keys[period], r.integer(i, 1),
                                  r.integer(i, 2)});
        });
  t.commit();
  return head;
}

// Opens nothing yet; the first take() makes the first connection.
PgPool::PgPool(std::string url) : url_(std::move(url)) {}
PgPool::~PgPool() = default;

PgPool::Lease::Lease(PgPool& pool, std::unique_ptr<PgConnection> c)
    : pool_(pool), c_(std::move(c)) {}

// Puts the connection back for the next take(). The lease refers to its pool, so the pool must
// outlive it.
PgPool::Lease::~Lease() {
  std::lock_guard lock(pool_.mutex_);
  pool_.idle_.push_back(std::move(c_));
}

// Lends an idle connection or makes a new one. Nothing limits the number: the pool grows to as
// many as were ever lent at one time.
PgPool::Lease PgPool::take() {
  std::unique_ptr<PgConnection> c;
  {
    // Held only to pick from the list, so a slow connect below does not keep other threads from
    // taking or returning theirs.
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!c) c = std::make_unique<PgConnection>(url_);
  // Done before the lease exists: if it throws, the connection is dropped and does not go back
  // among the idle ones.
  c->ensure();
  return Lease(*this, std::move(c));
}

}  // namespace server::store
