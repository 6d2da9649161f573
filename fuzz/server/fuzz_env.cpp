/*
 * Builds one in-process server for fuzzing and puts a real id token into input text. The first
 * get() runs the constructor, which makes a fresh folder, opens the stores inside it, registers
 * the routes and issues the token; later calls return the same object.
 */
#include "fuzz_env.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "server/auth/routes.h"
#include "server/db/routes.h"
#include "server/functions/builtin.h"
#include "server/storage/routes.h"

namespace fuzzserver {

namespace {
std::filesystem::path g_dir;
// An atexit handler takes no arguments, hence the global path; the error_code overload reports a
// failed removal without throwing during exit.
void removeDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}
}  // namespace

Env::Env() {
  // Memory-backed when the system has it: the fuzzer writes a lot.
  std::filesystem::path root =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string tmpl = (root / "dominoes-fuzz-XXXXXX").string();
  // Overwrites the six X characters in place, so tmpl names the real folder only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir = g_dir = tmpl;
  std::atexit(removeDir);

  tokens =
      std::make_unique<server::auth::TokenService>(std::string(64, 'k'), "dominoes-local", 3600);
  server::db::Database::Options options;
  options.synchronous = "NORMAL";
  database = std::make_unique<server::db::Database>(dir / "database.sqlite", options);
  accounts = std::make_unique<server::auth::Accounts>(dir / "accounts.sqlite");
  geo = std::make_unique<server::functions::GeoLocator>(std::nullopt, std::string("RU"));
  services = std::make_unique<server::Services>(
      server::Services{router, *tokens, *database, "dominoes-local"});
  server::auth::registerRoutes(*services, *accounts, server::auth::AuthOptions{});
  server::db::registerRoutes(*services);
  server::functions::addBuiltins(functions, *geo);
  functions.registerRoutes(*services);
  storage = std::make_unique<server::storage::StorageService>(
      dir / "storage", server::storage::verifierFor(*tokens));
  storage->addRoutes(router);
  token = tokens->issue(kUid);
}

Env& Env::get() {
  // Kept alive to the end: services hold references into it.
  static Env* env = new Env();
  return *env;
}

std::string withToken(std::string text, const std::string& token) {
  const std::string marker = kTokenMarker;
  // Searching resumes after the inserted token, so its own text is never rescanned: a marker at 1
  // replaced by 3 characters continues from 4.
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + token.size()))
    text.replace(at, marker.size(), token);
  return text;
}

}  // namespace fuzzserver
