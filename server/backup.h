#pragma once
// dominoes-server --backup: a consistent copy of a data folder, taken while
// a server may be running on it. Each SQLite store is copied with SQLite's
// online backup (a snapshot of one read transaction, so a copy never holds
// half a commit), the picture files its objects name are copied beside it,
// and the token secret goes along. The copy is itself a data folder: a
// server started on it serves what the stores held at their snapshots.
#include <cstdio>
#include <filesystem>
#include <string>

namespace server {

// The SQLite files a data folder holds, relative to it.
inline constexpr const char* kStoreFiles[] = {"database.sqlite", "accounts.sqlite", "score.sqlite",
                                              "storage/objects.sqlite"};

// Copies the data folder `data` to the new folder `target` (which must not
// exist; it appears whole or not at all). Progress lines go to `log`. False
// with the reason in `error` on failure, leaving nothing behind.
bool backupDataFolder(const std::filesystem::path& data, const std::filesystem::path& target,
                      std::FILE* log, std::string* error);

}  // namespace server
