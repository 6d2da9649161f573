#pragma once
// Pictures and resumable uploads in a PostgreSQL store, shared by every
// server process on it: objects with their bytes (bytea; a picture is at
// most 1 MiB) and metadata, and the sessions of uploads in progress, so that
// any process answers any storage request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server::store {

class PgConnection;

// Transaction-scoped, in the two-key space: the lock on one player's
// pictures (the second key names the player), held from the quota check to
// the commit of the write it allows.
inline constexpr std::int32_t kPictureOwnerLockClass = 0x646f6d10;
// Transaction-scoped: held while a resumable upload session is opened, so
// that the bounds on sessions hold over every process.
inline constexpr std::int64_t kUploadSessionsLock = 0x646f6d696e6f0010;

// The second key of a player's picture lock (FNV-1a; a collision only makes
// two players' uploads wait for each other).
std::int32_t pictureOwnerLockKey(std::string_view uid);

// Creates the storage tables when missing.
void ensureStorageTables(PgConnection& c);

// Bytes as a bytea parameter (hex form), and a bytea column's text back.
std::string byteaParam(std::string_view bytes);
std::optional<std::string> byteaValue(std::string_view text);

// True when `s` can be bound as text: no NUL byte (libpq ends a parameter
// there) and valid UTF-8.
bool storableText(std::string_view s);

}  // namespace server::store
