#pragma once
// dominoes-server --migrate --from DIR --store URL: copies what an SQLite
// data folder holds into a PostgreSQL store and reads every node back.
#include <filesystem>
#include <string>

namespace server::store {

// Returns the process exit code; reports on stdout, problems on stderr.
int migrateFolder(const std::filesystem::path& folder, const std::string& storeUrl);

}  // namespace server::store
