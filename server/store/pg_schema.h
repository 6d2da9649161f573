#pragma once
// The tables every server process on a PostgreSQL store shares, and the
// advisory lock keys they agree on.
#include <cstdint>
#include <string_view>

namespace server::store {

class PgConnection;

// Transaction-scoped: held by a batch from its changes row to its commit,
// so that batches are numbered in commit order.
inline constexpr std::int64_t kFeedLock = 0x646f6d696e6f0001;
// Transaction-scoped, in the two-key space of advisory locks: the class of
// the locks on the subtrees a batch writes (the second key names the subtree).
inline constexpr std::int32_t kSubtreeLockClass = 0x646f6d01;

// The second key of the lock on the subtree at `prefix` (an encoded path,
// "" for the root). FNV-1a; a collision only makes two subtrees wait for
// each other.
inline std::int32_t subtreeLockKey(std::string_view prefix) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : prefix) h = (h ^ ch) * 16777619u;
  return static_cast<std::int32_t>(h);
}
// Session-scoped: held while the schema is created or brought up to date.
inline constexpr std::int64_t kSchemaLock = 0x646f6d696e6f0002;
// Session-scoped: held by the one process that runs the timed work.
inline constexpr std::int64_t kTimerLock = 0x646f6d696e6f0003;
// Transaction-scoped: held by account and secret changes.
inline constexpr std::int64_t kAccountsLock = 0x646f6d696e6f0004;

// Creates every missing table (under kSchemaLock, so processes starting
// together do not trip over each other).
void ensureSchema(PgConnection& c);

}  // namespace server::store
