#pragma once
// Picture storage: the objects behind /v0/b/<bucket>/o. On a store of its
// own, object bytes live in files with random names under one folder (an
// object name never becomes a filesystem path); metadata and download tokens
// live in an SQLite table. On a PostgreSQL store, bytes, metadata and upload
// sessions live in its tables, shared by every server process on it.
// Every bucket is its own space of names. The store knows players by uid and
// answers in statuses and JSON; HTTP is server/storage/routes.h's business.
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/db/sqlite.h"
#include "server/storage/upload_sessions.h"

namespace server::store {
class PgConnection;
}

namespace server::storage {

// The largest picture a player may store.
inline constexpr std::size_t kMaxObjectBytes = 1024 * 1024;

// What the store answers: a status and the metadata JSON, an object's bytes
// (with their type), or {"error": {"code", "message"}}.
struct Answer {
  int status = 200;
  std::string contentType = "application/json; charset=UTF-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An error answer with the JSON body clients of the storage service read.
Answer storageError(int status, const std::string& message);

// The signed-in player asking, by uid; nothing for an anonymous caller.
using Uid = std::optional<std::string>;

class PictureStore {
 public:
  // Opens (creating when needed) the metadata table in the SQLite file
  // `database` and the object folder `objectDir`. Throws std::runtime_error
  // when either cannot be opened.
  PictureStore(const std::filesystem::path& database, std::filesystem::path objectDir,
               UploadLimits uploads = {});
  // On the PostgreSQL store `url` (tables created when missing). Expired
  // upload sessions are removed only while `leadsTimedWork` says this
  // process does the store's timed work. Throws store::PgError.
  struct OnStore {
    std::string url;
    std::function<bool()> leadsTimedWork;
  };
  PictureStore(const OnStore& store, UploadLimits uploads = {});
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  // Checks and stores one whole object of `uid` (`given`: the client's JSON
  // metadata); the answer of every upload form.
  Answer store(const std::string& bucket, const std::string& name, const std::string& uid,
               std::string_view bytes, const nlohmann::json& given);
  // An object's metadata, for signed-in players; `withBody` false for HEAD.
  Answer metadata(const std::string& bucket, const std::string& name, const Uid& uid,
                  bool withBody = true);
  // An object's bytes, for a valid download token or a signed-in player.
  Answer download(const std::string& bucket, const std::string& name, const std::string& token,
                  const Uid& uid, bool withBody = true);
  struct ListQuery {
    std::string prefix, delimiter, maxResults, pageToken;  // as sent; "" when absent
  };
  // Names and folders under a prefix, a page at a time, for signed-in players.
  Answer list(const std::string& bucket, const Uid& uid, const ListQuery& query);
  // The owner changes the descriptive fields from the JSON `body`.
  Answer updateMetadata(const std::string& bucket, const std::string& name, const Uid& uid,
                        std::string_view body);
  // The owner deletes an object.
  Answer remove(const std::string& bucket, const std::string& name, const Uid& uid);

  // Removes object files that no metadata row names (left by a crash between
  // writing the bytes and committing the row). Returns how many went; none
  // on a PostgreSQL store, where the bytes are in the row.
  std::size_t sweepOrphans();

  // The most bytes of pictures one player keeps, over every bucket; 0: no
  // limit. Set before the store is used.
  void setQuota(std::uint64_t bytes) { quota_ = bytes; }
  std::uint64_t quota() const { return quota_.load(); }
  // Why storing `size` bytes as `name` would take `uid` past the quota
  // (replacing an object counts what it adds); nothing when it fits.
  std::optional<Answer> quotaRefusal(const std::string& bucket, const std::string& name,
                                     const std::string& uid, std::size_t size);

  // False for a bucket name the store cannot hold (a NUL byte, on a
  // PostgreSQL store); such a bucket holds nothing.
  bool storableBucket(const std::string& bucket) const;

  // Resumable uploads in progress: their bytes wait here until finalized.
  UploadSessions& uploads() { return uploads_; }

  // One stored object's row.
  struct Object;

 private:
  std::optional<Object> find(const std::string& bucket, const std::string& name);
  // The same on a PostgreSQL store (with the bytes when `bytes` is given).
  std::optional<Object> pgFind(const std::string& bucket, const std::string& name,
                               std::string* bytes = nullptr, bool forUpdate = false);
  std::uint64_t pgUsed(const std::string& uid);
  Answer pgStore(Object o, std::string_view bytes);
  // A picture kept from before the server wrote its own copies gets one now:
  // the bytes to serve (`o` then describes them), or nothing when it does
  // not decode within bounds and was removed.
  std::optional<std::string> ownCopy(Object& o, const std::string& kept);
  // quotaRefusal() with the lock held.
  std::optional<Answer> quotaRefusalLocked(const std::string& bucket, const std::string& name,
                                           const std::string& uid, std::size_t size);

  std::optional<db::Connection> db_;         // a store of its own
  std::unique_ptr<store::PgConnection> pg_;  // a shared store
  std::filesystem::path objectDir_;
  std::mutex mutex_;                     // one user of the connection at a time
  std::atomic<std::uint64_t> quota_{0};  // changed by a reload while requests run
  UploadSessions uploads_;
};

// "image/png" or "image/jpeg" when the bytes start like one, else "".
std::string pictureType(std::string_view bytes);

// Pictures are stored at most this many pixels a side: the largest the game
// shows another player's picture (a seat's card, 200 x 200) and the size of
// the copy it uploads of its own.
inline constexpr int kStoredPictureSide = 200;
// The processor time one upload's picture may take to decode.
inline constexpr std::chrono::milliseconds kPictureDecodeBudget{2000};

// An upload's picture as the store keeps it: decoded by the server itself
// (at most 1024 x 1024, a bounded number of JPEG scans, bounded memory and
// processor time) and written again as a plain PNG or a baseline JPEG of at
// most kStoredPictureSide a side, so that nobody downloads bytes a player
// chose. `refusal` says why there is none.
struct StoredPicture {
  std::string bytes, contentType, refusal;
  int w = 0, h = 0;
};
StoredPicture storedPicture(std::string_view upload,
                            std::chrono::milliseconds budget = kPictureDecodeBudget);

// An object name a player may use: 1 to 1024 bytes of UTF-8, no control
// characters, no empty, "." or ".." segment.
bool validObjectName(std::string_view name);

// Why an upload of `size` bytes as `name` by `uid` is refused, checked before
// any byte is looked at; nothing when it may go on.
std::optional<Answer> uploadRefusal(const std::string& name, const std::string& uid,
                                    std::size_t size);

}  // namespace server::storage
