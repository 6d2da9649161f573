#pragma once
// Hooks picture storage into the server's router: /v0/b/<bucket>/o...
#include <filesystem>
#include <memory>

#include "server/auth/tokens.h"
#include "server/http/router.h"
#include "server/storage/picture_store.h"

namespace storage {

// Opens the store under `dataDir` (metadata table in `database`, bytes in
// dataDir/objects) and registers its routes. Uploads and downloads touch the
// disk, so they run on a small pool of the store's own, never on the I/O
// threads. The returned object must outlive the router's use.
// A verifier that accepts the server's own valid id tokens.
TokenVerifier verifierFor(const server::auth::TokenService& tokens);

class StorageService {
 public:
  StorageService(const std::filesystem::path& database, const std::filesystem::path& dataDir, TokenVerifier verify);
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  void addRoutes(server::http::Router& router);
  PictureStore& store() { return *store_; }

 private:
  struct Pool;
  std::unique_ptr<PictureStore> store_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace storage
