#pragma once
// The tables every server process on a PostgreSQL store shares, and the
// advisory lock keys they agree on.
#include <cstdint>

namespace server::store {

class PgConnection;

// Transaction-scoped: held by the batch that writes the tree.
inline constexpr std::int64_t kTreeLock = 0x646f6d696e6f0001;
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
