#include "server/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log/log.h"

namespace server {

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An open SQLite handle, closed on every way out.
struct Db {
  sqlite3* h = nullptr;
  Db(const fs::path& file, int flags) {
    int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
      sqlite3_close(h);
      h = nullptr;
      throw Failure("cannot open " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(h, 10'000);
  }
  ~Db() { sqlite3_close(h); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql, const fs::path& file) {
    char* msg = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string why = msg ? msg : sqlite3_errmsg(h);
      sqlite3_free(msg);
      throw Failure(file.string() + ": " + why);
    }
  }
};

void syncPath(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + p.string() + " to sync it");
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) throw Failure("cannot sync " + p.string());
}

// Reading a store while no server has it open makes its -wal and -shm
// files; run as root, they would be root's and the server's user could not
// open its own store again. Those this process made are given to the
// store's owner.
class LeavesOwnership {
 public:
  explicit LeavesOwnership(const fs::path& store) : store_(store) {
    for (const char* suffix : {"-wal", "-shm"})
      existed_.push_back(fs::exists(store_.string() + suffix));
  }
  ~LeavesOwnership() {
    struct stat st {};
    if (::stat(store_.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return;
    int i = 0;
    for (const char* suffix : {"-wal", "-shm"}) {
      std::string side = store_.string() + suffix;
      if (!existed_[i++] && ::chown(side.c_str(), st.st_uid, st.st_gid) != 0 && errno != ENOENT)
        logging::warning("backup",
                         "cannot give " + side + " to the store's owner: " + std::strerror(errno));
    }
  }
  LeavesOwnership(const LeavesOwnership&) = delete;
  LeavesOwnership& operator=(const LeavesOwnership&) = delete;

 private:
  fs::path store_;
  std::vector<bool> existed_;
};

// One store, copied page by page within one read transaction of the source:
// the server's writers go on meanwhile (WAL), and the copy is the store as
// of the moment that transaction began.
void backupStore(const fs::path& from, const fs::path& to) {
  LeavesOwnership owner(from);
  Db source(from, SQLITE_OPEN_READWRITE);
  Db target(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3_backup* b = sqlite3_backup_init(target.h, "main", source.h, "main");
  if (!b) throw Failure(to.string() + ": " + sqlite3_errmsg(target.h));
  int rc;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // All pages in one step: a step of a few pages would start again whenever
  // the server committed in between.
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw Failure("cannot copy " + from.string() + ": " + sqlite3_errstr(rc));
  // A copy is one self-contained file; the server turns WAL on again.
  target.exec("PRAGMA journal_mode=DELETE", to);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(target.h, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK)
    throw Failure(to.string() + ": " + sqlite3_errmsg(target.h));
  std::string verdict;
  if (sqlite3_step(st) == SQLITE_ROW)
    if (auto t = sqlite3_column_text(st, 0)) verdict = reinterpret_cast<const char*>(t);
  sqlite3_finalize(st);
  if (verdict != "ok")
    throw Failure("the copy of " + from.string() + " fails its check: " + verdict);
}

// The object files the picture store's copy names, with their sizes.
std::vector<std::pair<std::string, std::uintmax_t>> objectFiles(const fs::path& store) {
  Db db(store, SQLITE_OPEN_READONLY);
  sqlite3_stmt* st = nullptr;
  std::vector<std::pair<std::string, std::uintmax_t>> out;
  if (sqlite3_prepare_v2(db.h, "SELECT file, size FROM storage_objects", -1, &st, nullptr) !=
      SQLITE_OK)
    return out;  // no table yet: no pictures
  while (sqlite3_step(st) == SQLITE_ROW)
    if (auto t = sqlite3_column_text(st, 0))
      out.emplace_back(reinterpret_cast<const char*>(t),
                       static_cast<std::uintmax_t>(sqlite3_column_int64(st, 1)));
  sqlite3_finalize(st);
  return out;
}

// Object file names are the store's own: 32 hex digits, never a path.
bool objectFileName(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void copyPrivate(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  syncPath(to, false);
}

// The pictures: files are written once under fresh names, made visible by
// their row only once complete, and removed only once no row names them.
// Those present before the store's snapshot are copied first; then every
// file a copied row names that was not there yet, or was still being
// written (shorter than its row says), is copied again. A row whose file
// went in between (replaced again at that moment) is left out.
void backupPictures(const fs::path& data, const fs::path& out, std::FILE* log) {
  const fs::path store = data / "storage" / "objects.sqlite";
  if (!fs::exists(store)) return;
  const fs::path objects = data / "storage" / "objects";
  fs::create_directories(out / "storage" / "objects");
  std::set<std::string> copied;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(objects, ec)) {
    std::string name = e.path().filename().string();
    if (!objectFileName(name)) continue;
    std::error_code cec;
    fs::copy_file(e.path(), out / "storage" / "objects" / name, cec);
    if (!cec) copied.insert(name);  // else gone meanwhile
  }
  backupStore(store, out / "storage" / "objects.sqlite");
  std::size_t lost = 0;
  std::vector<std::string> missing;
  for (const auto& [f, size] : objectFiles(out / "storage" / "objects.sqlite")) {
    if (!objectFileName(f)) continue;
    const fs::path copy = out / "storage" / "objects" / f;
    std::error_code sec;
    if (copied.count(f) && fs::file_size(copy, sec) == size && !sec) continue;
    std::error_code cec;
    fs::copy_file(objects / f, copy, fs::copy_options::overwrite_existing, cec);
    if (cec || fs::file_size(copy, sec) != size || sec) {
      fs::remove(copy, sec);
      copied.erase(f);
      missing.push_back(f);
    } else {
      copied.insert(f);
    }
  }
  if (!missing.empty()) {
    Db db(out / "storage" / "objects.sqlite", SQLITE_OPEN_READWRITE);
    for (const std::string& f : missing) {
      std::string sql = "DELETE FROM storage_objects WHERE file = '" + f + "'";  // 32 hex digits
      db.exec(sql.c_str(), out / "storage" / "objects.sqlite");
      ++lost;
    }
  }
  for (const std::string& f : copied) syncPath(out / "storage" / "objects" / f, false);
  syncPath(out / "storage" / "objects", true);
  syncPath(out / "storage", true);
  std::fprintf(log, "backup: storage/objects.sqlite and %zu picture files\n", copied.size());
  if (lost)
    std::fprintf(log, "backup: %zu pictures replaced during the backup are left out\n", lost);
}

}  // namespace

bool backupDataFolder(const fs::path& data, const fs::path& target, std::FILE* log,
                      std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(data / "database.sqlite", ec)) {
    *error = data.string() + " is not a data folder of dominoes-server (no database.sqlite)";
    return false;
  }
  if (fs::exists(target, ec) || fs::is_symlink(target, ec)) {
    *error = target.string() + " already exists; a backup goes to a new folder";
    return false;
  }
  fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string tmpl = (parent / ("." + target.filename().string() + ".partial-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    *error = "cannot make a folder in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  const fs::path partial = tmpl;
  try {
    for (const char* name : kStoreFiles) {
      if (std::string_view(name) == "storage/objects.sqlite") continue;  // with the pictures
      if (!fs::exists(data / name)) continue;                            // not made yet
      backupStore(data / name, partial / name);
      syncPath(partial / name, false);
      std::fprintf(log, "backup: %s, %ju bytes\n", name,
                   static_cast<std::uintmax_t>(fs::file_size(partial / name)));
    }
    backupPictures(data, partial, log);
    if (fs::exists(data / "token_secret"))
      copyPrivate(data / "token_secret", partial / "token_secret");
    syncPath(partial, true);
    if (::rename(partial.c_str(), target.c_str()) != 0)
      throw Failure("cannot rename " + partial.string() + " to " + target.string() + ": " +
                    std::strerror(errno));
    syncPath(parent, true);
  } catch (const std::exception& e) {
    *error = e.what();
    fs::remove_all(partial, ec);
    return false;
  }
  return true;
}

}  // namespace server
