/*
 * Keeps a data folder to one server process and to store files of a schema version this release
 * knows. The lock is an flock held through an open descriptor for as long as the lock object
 * lives. The version functions walk the same list of stores and skip files that do not exist.
 * Check before stamping: stamping passes over a file with a foreign version without a word.
 */
#include "server/data_folder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "log/log.h"
#include "server/backup.h"

namespace server {

// The file stays behind: were it deleted, another server could lock a new file of that name while
// this lock was still held on the old one.
DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // lets the lock go
}

// Never waits for the lock. The kernel drops an flock when its holder dies, so a file left by a
// crash does not block the next start. `fd_` is set only on success.
bool DataFolderLock::take(const std::filesystem::path& data, std::string* problem) {
  const auto file = data / "server.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A folder the server may only read still gets its lock (flock needs no
  // write access), as long as the file is there.
  const bool writable = fd >= 0;
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before pread and close can change errno.
    const int error = errno;
    std::string holder;
    // At most 31 bytes are read into the zeroed buffer, so it stays terminated.
    char buf[32] = {};
    if (::pread(fd, buf, sizeof buf - 1, 0) > 0) holder = std::string(buf);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    ::close(fd);
    if (error == EWOULDBLOCK)
      *problem = "another server is running on " + data.string() +
                 (holder.empty() ? "" : " (process " + holder + ")") +
                 "; stop it first, or give this one a data folder of its own";
    else
      *problem = "cannot lock " + file.string() + ": " + std::strerror(error);
    return false;
  }
  if (writable) {
    // Who holds it, for the line a second server prints.
    std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or "99\n" written over "12345\n" would leave "45\n" behind it. A failure is
    // only logged, as the lock does not depend on the text.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
      logging::error("dominoes-server",
                     logging::format("cannot write %s: %s", file.c_str(), std::strerror(errno)));
  }
  fd_ = fd;
  return true;
}

namespace {

// The user_version of an SQLite file; nullopt when it cannot be read.
std::optional<int> userVersion(const std::filesystem::path& file, std::string* error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::optional<int> out;
  sqlite3_stmt* s = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) out = sqlite3_column_int(s, 0);
  // The message belongs to the handle, so it is copied before the close. The handle may be null if
  // the open failed.
  if (!out) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

}  // namespace

std::string schemaVersionProblem(const std::filesystem::path& data) {
  for (const char* name : kStoreFiles) {
    const auto file = data / name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    std::string error;
    auto v = userVersion(file, &error);
    if (!v) return "cannot read the schema version of " + file.string() + ": " + error;
    // 0 is SQLite's default for a file never stamped, so it is accepted.
    if (*v == 0 || *v == kSchemaVersion) continue;
    if (*v > kSchemaVersion)
      return file.string() + " has schema version " + std::to_string(*v) +
             ", newer than this release's " + std::to_string(kSchemaVersion) +
             ": start the release that wrote it, or restore a backup made for this one";
    // Left here are nonzero versions below the current one. Raising kSchemaVersion alone would
    // send stores already stamped to this refusal.
    return file.string() + " has schema version " + std::to_string(*v) +
           ", which no release of this server wrote";
  }
  return {};
}

void stampSchemaVersions(const std::filesystem::path& data) {
  for (const char* name : kStoreFiles) {
    const auto file = data / name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    std::string error;
    // An unreadable version becomes -1 and is skipped, so only files at 0 are written.
    if (userVersion(file, &error).value_or(-1) != 0) continue;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      const std::string sql = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The loop goes on to the other stores; this one stays at 0, and a later call tries it again.
    if (rc != SQLITE_OK)
      logging::error("dominoes-server",
                     logging::format("cannot set the schema version of %s: %s", file.c_str(),
                                     db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close(db);
  }
}

}  // namespace server
