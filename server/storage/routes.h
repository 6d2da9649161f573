#pragma once
// Picture storage on the server: the HTTP face of the store at
// /v0/b/<bucket>/o... (media, multipart and resumable uploads, metadata,
// downloads, listing, deletion).
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/auth/tokens.h"
#include "server/http/router.h"
#include "server/storage/picture_store.h"

namespace server::storage {

// Maps an id token to the signed-in player's uid; nothing when the token is
// missing, malformed, forged or expired.
using TokenVerifier = std::function<std::optional<std::string>(std::string_view idToken)>;

// A verifier that accepts the server's own valid id tokens.
TokenVerifier verifierFor(const auth::TokenService& tokens);

// Reads storage requests off the exchange and answers them from `store`.
class StorageRoutes {
 public:
  StorageRoutes(PictureStore& store, TokenVerifier verify);

  // Adds the storage routes to `router`. With `pool` the answers are worked
  // out on its threads (they touch the disk), else on the caller's.
  void addTo(http::Router& router, boost::asio::thread_pool* pool = nullptr);

  // The answer to one request. Never throws; bad input is an error answer.
  Answer answer(const http::Exchange& exchange);

  // Asked before every upload, change or deletion by a signed-in player:
  // false refuses it with 429 (the player's write rate). Unset: all go on.
  void limitWrites(std::function<bool(const std::string& uid)> allow) {
    allowWrite_ = std::move(allow);
  }

  struct Call;

 private:
  Answer upload(const std::string& bucket, const Call& call);
  Answer startUpload(const std::string& bucket, const std::string& uid, const Call& call);
  Answer continueUpload(const std::string& bucket, const std::string& id, const std::string& uid,
                        const Call& call);

  PictureStore& store_;
  TokenVerifier verify_;
  std::function<bool(const std::string& uid)> allowWrite_;
};

// The store, its routes and the few threads that serve them: uploads and
// downloads touch the disk, so they never run on the I/O threads. main()
// owns it beside the token service it verifies with.
class StorageService {
 public:
  // The store in `folder` (its own SQLite file beside the object files).
  StorageService(const std::filesystem::path& folder, TokenVerifier verify);
  // The store on PostgreSQL, shared with every process on it: see
  // PictureStore::OnStore. A thread of its own removes expired upload
  // sessions while this process leads the timed work.
  StorageService(const PictureStore::OnStore& store, TokenVerifier verify);
  // Waits for requests in progress.
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  void addRoutes(http::Router& router);
  // See PictureStore::setQuota and StorageRoutes::limitWrites; before addRoutes.
  void setQuota(std::uint64_t bytes) { store_.setQuota(bytes); }
  void limitWrites(std::function<bool(const std::string& uid)> allow) {
    routes_.limitWrites(std::move(allow));
  }

 private:
  PictureStore store_;
  StorageRoutes routes_;
  boost::asio::thread_pool threads_{2};
  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace server::storage
