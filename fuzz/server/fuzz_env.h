#pragma once
// One server's worth of services for the fuzz targets: a router with every
// route, over a database, accounts and picture store in a temporary folder.
#include <filesystem>
#include <memory>
#include <string>

#include "server/auth/accounts.h"
#include "server/auth/tokens.h"
#include "server/db/database.h"
#include "server/functions/geo.h"
#include "server/functions/registry.h"
#include "server/http/router.h"
#include "server/services.h"
#include "server/storage/routes.h"

namespace fuzzserver {

// The player the fuzz inputs act as, and the text in an input that stands
// for their valid id token.
inline constexpr const char* kUid = "fuzzuser";
inline constexpr const char* kTokenMarker = "@TOKEN@";

struct Env {
  std::filesystem::path dir;
  std::unique_ptr<server::auth::TokenService> tokens;
  std::unique_ptr<server::db::Database> database;
  std::unique_ptr<server::auth::Accounts> accounts;
  std::unique_ptr<server::functions::GeoLocator> geo;
  server::http::Router router;
  std::unique_ptr<server::Services> services;
  server::functions::Registry functions;
  std::unique_ptr<server::storage::StorageService> storage;
  std::string token;  // a valid id token of kUid

  // Built on first use and kept for the whole run.
  static Env& get();

 private:
  Env();
};

// Replaces every kTokenMarker in `text` with the real token.
std::string withToken(std::string text, const std::string& token);

}  // namespace fuzzserver
