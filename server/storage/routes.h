#pragma once
// Picture storage on the server: /v0/b/<bucket>/o...
#include <filesystem>
#include <memory>

#include "server/auth/tokens.h"
#include "server/http/router.h"
#include "server/services.h"
#include "server/storage/picture_store.h"

namespace server::storage {

// Opens the store in the data folder's "storage" subfolder (its own SQLite
// file beside the object files) and adds its routes to the router. The
// store lives until the process ends.
void registerRoutes(Services& services);

// A verifier that accepts the server's own valid id tokens.
TokenVerifier verifierFor(const auth::TokenService& tokens);

// The store and the few threads that serve it: uploads and downloads touch
// the disk, so they never run on the I/O threads.
class StorageService {
 public:
  StorageService(const std::filesystem::path& folder, TokenVerifier verify);
  // Waits for requests in progress.
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  void addRoutes(http::Router& router);
  PictureStore& store() { return *store_; }

 private:
  struct Pool;
  std::unique_ptr<PictureStore> store_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace server::storage
