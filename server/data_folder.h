#pragma once
// What a server checks on its data folder before serving it: that no other
// server serves it, and that its SQLite stores are of a layout this release
// knows.
#include <filesystem>
#include <string>

namespace server {

// The layout of the SQLite stores (PRAGMA user_version) and of a PostgreSQL
// store (settings row "schema_version") this release reads and writes. A
// later release that changes a layout raises it and migrates older stores.
inline constexpr int kSchemaVersion = 1;

// An exclusive lock on `<data>/server.lock` (flock), held for the life of
// the object, so that a second server on the same folder cannot start: two
// would not see each other's writes and would both run the timed work.
class DataFolderLock {
 public:
  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  // False with one line for the operator in `problem` when another process
  // holds the lock, or the lock file cannot be opened.
  bool take(const std::filesystem::path& data, std::string* problem);

 private:
  int fd_ = -1;
};

// "" when every SQLite store present in `data` has a schema version this
// release knows (or none yet, as made by releases before versions), else a
// line naming the file and its version.
std::string schemaVersionProblem(const std::filesystem::path& data);
// Gives the stores of `data` without a version this release's. A store that
// cannot be written is left alone (its writes fail, and health says so).
void stampSchemaVersions(const std::filesystem::path& data);

}  // namespace server
