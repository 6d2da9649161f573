#include "server/storage/upload_sessions.h"

#include <utility>

#include "codec/codec.h"

namespace server::storage {

UploadSessions::UploadSessions(UploadLimits limits, Clock now)
    : limits_(limits), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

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
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  eraseLocked(it);
  return true;
}

}  // namespace server::storage
