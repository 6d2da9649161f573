#include "server/storage/upload_sessions.h"

#include <utility>

#include "codec/codec.h"
#include "server/store/pg.h"
#include "server/store/pg_storage.h"

namespace server::storage {

UploadSessions::UploadSessions(UploadLimits limits, Clock now)
    : limits_(limits), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

UploadSessions::~UploadSessions() = default;

void UploadSessions::eraseLocked(std::map<std::string, UploadSession>::iterator it) {
  held_ -= it->second.held;
  sessions_.erase(it);
}

void UploadSessions::expireLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto next = std::next(it);
    // A session being stored is in use; it ends when its finalize is done.
    if (!it->second.finishing && now - it->second.used >= limits_.idle) eraseLocked(it);
    it = next;
  }
}

std::optional<std::string> UploadSessions::start(UploadSession session) {
  if (pg_) return pgStart(std::move(session));
  std::lock_guard lock(mutex_);
  auto now = now_();
  expireLocked(now);
  // A player who keeps starting uploads replaces their own stale ones.
  std::size_t mine = 0;
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.uid != session.uid || it->second.finishing) continue;
    ++mine;
    if (oldest == sessions_.end() || it->second.used < oldest->second.used) oldest = it;
  }
  if (mine >= limits_.maxSessionsPerPlayer && oldest != sessions_.end()) eraseLocked(oldest);
  if (sessions_.size() >= limits_.maxSessions) {
    // Finished sessions only remember an answer; they give way first.
    auto done = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.final() && (done == sessions_.end() || it->second.used < done->second.used))
        done = it;
    if (done == sessions_.end()) return std::nullopt;
    eraseLocked(done);
  }
  session.used = now;
  session.bytes.clear();
  session.held = 0;
  session.metadata.clear();
  session.finishing = false;
  // 192 random bits: the id is the key to a session, so it must not be guessed.
  std::string id = codec::randomHex(24);
  auto [it, added] = sessions_.emplace(id, std::move(session));
  if (!added) return std::nullopt;  // 192 random bits never repeat; never overwrite if they did
  held_ += it->second.held;
  return id;
}

bool UploadSessions::with(const std::string& id,
                          const std::function<bool(UploadSession&, std::size_t)>& fn) {
  if (pg_) return pgWith(id, fn);
  std::lock_guard lock(mutex_);
  auto now = now_();
  expireLocked(now);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  UploadSession& s = it->second;
  std::size_t before = s.held;
  std::size_t room = limits_.maxHeldBytes > held_ ? limits_.maxHeldBytes - held_ : 0;
  if (fn(s, room)) s.used = now;
  held_ = held_ - before + s.held;
  return true;
}

bool UploadSessions::cancel(const std::string& id) {
  if (pg_) return pgCancel(id);
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  eraseLocked(it);
  return true;
}

std::size_t UploadSessions::expire() {
  std::lock_guard lock(mutex_);
  if (pg_) {
    if (leads_ && !leads_()) return 0;
    return pgExpireLocked();
  }
  std::size_t before = sessions_.size();
  expireLocked(now_());
  return before - sessions_.size();
}

// ---- on a PostgreSQL store ----
//
// Statements name the idle time in seconds as $2 (as $1 when it is their
// only parameter). A session is live while it was
// used within it; one being stored (its finalize under way on some process)
// a while longer, so that a process that died storing it does not keep it
// for ever. Rows of sessions no longer live are invisible to every process
// at once; the one that leads the timed work removes them.

namespace {

// `head`, whether the session is live, `tail`; the idle time is parameter `n`.
std::string sql(const std::string& head, const std::string& tail = "", int n = 2) {
  std::string idle = "$" + std::to_string(n) + "::float8";
  return head + "(used >= clock_timestamp() - " + idle +
         " * interval '1 second' OR (finishing AND " + "used >= clock_timestamp() - (" + idle +
         " + 600) * interval '1 second'))" + tail;
}

}  // namespace

void UploadSessions::useStore(const std::string& url, std::function<bool()> leadsTimedWork) {
  auto c = std::make_unique<store::PgConnection>(url);
  store::ensureStorageTables(*c);
  std::lock_guard lock(mutex_);
  pg_ = std::move(c);
  leads_ = std::move(leadsTimedWork);
}

std::size_t UploadSessions::pgExpireLocked() {
  pg_->ensure();
  return static_cast<std::size_t>(pg_->query(sql("DELETE FROM upload_sessions WHERE NOT ", "", 1),
                                             {std::to_string(limits_.idle.count())})
                                      .affected());
}

std::optional<std::string> UploadSessions::pgStart(UploadSession session) {
  if (!store::storableText(session.bucket) || !store::storableText(session.name))
    return std::nullopt;
  std::lock_guard lock(mutex_);
  if (leads_ && leads_()) pgExpireLocked();
  pg_->ensure();
  const std::string idle = std::to_string(limits_.idle.count());
  store::PgTransaction t(*pg_);
  // The bounds count every process's sessions: one start at a time.
  pg_->query("SELECT pg_advisory_xact_lock($1)", {std::to_string(store::kUploadSessionsLock)});
  // A player who keeps starting uploads replaces their own stale ones.
  auto mine = pg_->query(
      sql("SELECT id FROM upload_sessions WHERE uid = $1 AND NOT finishing AND ", " ORDER BY used"),
      {session.uid, idle});
  if (static_cast<std::size_t>(mine.rows()) >= limits_.maxSessionsPerPlayer && mine.rows() > 0)
    pg_->query("DELETE FROM upload_sessions WHERE id = $1", {std::string(mine.text(0, 0))});
  auto all = pg_->query(sql("SELECT count(*) FROM upload_sessions WHERE ", "", 1), {idle});
  if (static_cast<std::size_t>(all.integer(0, 0)) >= limits_.maxSessions) {
    // Finished sessions only remember an answer; they give way first.
    auto done = pg_->query(
        sql("SELECT id FROM upload_sessions WHERE metadata <> $1 AND ", " ORDER BY used LIMIT 1"),
        {"", idle});
    if (done.rows() == 0) return std::nullopt;
    pg_->query("DELETE FROM upload_sessions WHERE id = $1", {std::string(done.text(0, 0))});
  }
  // 192 random bits: the id is the key to a session, so it must not be guessed.
  std::string id = codec::randomHex(24);
  auto added = pg_->query(
      "INSERT INTO upload_sessions(id, uid, bucket, name, given, declared, bytes, held, metadata,"
      " stored, finishing, used) VALUES($1, $2, $3, $4, $5, $6, '\\x', 0, '', 0, false,"
      " clock_timestamp()) ON CONFLICT (id) DO NOTHING",
      {id, session.uid, session.bucket, session.name, session.given,
       session.declared ? store::PgParam(std::to_string(*session.declared)) : std::nullopt});
  if (added.affected() != 1) return std::nullopt;  // never overwrite another session
  t.commit();
  return id;
}

bool UploadSessions::pgWith(const std::string& id,
                            const std::function<bool(UploadSession&, std::size_t)>& fn) {
  if (!store::storableText(id)) return false;
  std::lock_guard lock(mutex_);
  pg_->ensure();
  const std::string idle = std::to_string(limits_.idle.count());
  store::PgTransaction t(*pg_);
  auto r = pg_->query(sql("SELECT uid, bucket, name, given, declared, bytes, held, metadata, "
                          "stored, finishing FROM upload_sessions WHERE id = $1 AND ",
                          " FOR UPDATE"),
                      {id, idle});
  if (r.rows() == 0) return false;
  UploadSession s;
  s.uid = r.text(0, 0);
  s.bucket = r.text(0, 1);
  s.name = r.text(0, 2);
  s.given = r.text(0, 3);
  if (!r.null(0, 4)) s.declared = static_cast<std::size_t>(r.integer(0, 4));
  auto bytes = store::byteaValue(r.text(0, 5));
  if (!bytes) throw store::PgError("an upload's bytes came back unreadable", false);
  s.bytes = std::move(*bytes);
  s.held = static_cast<std::size_t>(r.integer(0, 6));
  s.metadata = r.text(0, 7);
  s.stored = static_cast<std::size_t>(r.integer(0, 8));
  s.finishing = r.text(0, 9) == "t";
  auto total =
      pg_->query(sql("SELECT coalesce(sum(held), 0) FROM upload_sessions WHERE ", "", 1), {idle});
  auto held = static_cast<std::size_t>(total.integer(0, 0));
  std::size_t room = limits_.maxHeldBytes > held ? limits_.maxHeldBytes - held : 0;
  const std::string before = s.bytes;
  bool touched = fn(s, room);
  // Pieces are appended; only a changed beginning rewrites the whole.
  bool appended = s.bytes.size() >= before.size() && s.bytes.compare(0, before.size(), before) == 0;
  std::string change = store::byteaParam(appended ? std::string_view(s.bytes).substr(before.size())
                                                  : std::string_view(s.bytes));
  pg_->query(
      "UPDATE upload_sessions SET bytes = CASE WHEN $2 THEN bytes || $3::bytea ELSE $3::bytea END,"
      " held = $4, metadata = $5, stored = $6, finishing = $7,"
      " used = CASE WHEN $8 THEN clock_timestamp() ELSE used END WHERE id = $1",
      {id, appended ? "t" : "f", change, std::to_string(s.held), s.metadata,
       std::to_string(s.stored), s.finishing ? "t" : "f", touched ? "t" : "f"});
  t.commit();
  return true;
}

bool UploadSessions::pgCancel(const std::string& id) {
  if (!store::storableText(id)) return false;
  std::lock_guard lock(mutex_);
  pg_->ensure();
  return pg_->query("DELETE FROM upload_sessions WHERE id = $1", {id}).affected() > 0;
}

}  // namespace server::storage
