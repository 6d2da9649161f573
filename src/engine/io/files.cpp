/*
 * Reads, replaces and removes files by names relative to the data folder, and writes whole files
 * so that a crash cannot leave half of one. The calls that take a name first turn it into a path
 * through dataPath, and a refused name ends the call before the named file is touched. Writes then
 * go on to writeFileAtomic, which does no name checks and can also be called directly with any
 * path. The only shared state is the test hook, a plain global that is null unless set.
 */
#include "engine/io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "codec/codec.h"
#include "config/settings.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

void (*g_beforeRename)() = nullptr;

// Makes a rename or removal inside the folder durable, since syncing a file does not sync its
// directory entry. Callers ignore the result because the change has already taken place by then.
bool fsyncPath(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// write may accept fewer bytes than asked, so the loop carries on from where it stopped: if 4 of
// 10 are taken, the next call offers the remaining 6. Empty input succeeds without a call.
bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace testing {
void setBeforeRenameHook(void (*hook)()) {
  g_beforeRename = hook;
}
}  // namespace testing

fs::path dataFolder() {
  fs::path dir = config::dataDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    logging::error("Files", std::string("cannot create the data folder ") + dir.string() + ": " +
                                ec.message());
    return {};
  }
  return dir;
}

std::optional<fs::path> dataPath(std::string_view name) {
  if (name.empty() || name.size() > 1024 || name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  // The <= lets a trailing slash be seen as an empty last segment: for "a/" the second pass starts
  // at 2, equal to the size, and refuses the name. For "a/b.txt" start ends at 8, past the size of
  // 7.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view seg = name.substr(start, end - start);
    if (seg.empty() || seg.front() == '.') return std::nullopt;
    for (char c : seg)
      if (c == '\0' || c == '\\') return std::nullopt;
    start = end + 1;
  }
  fs::path dir = dataFolder();
  if (dir.empty()) return std::nullopt;
  return dir / fs::path(std::string(name));
}

std::optional<std::string> readFile(std::string_view name) {
  auto path = dataPath(name);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets failbit on out, not on in, so it reads as an empty string rather than
  // nullopt.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path dir = path.parent_path();
  // A bare file name has no parent. The temporary file must share the target's folder, as rename
  // cannot cross file systems.
  if (dir.empty()) dir = ".";
  // Hidden, randomly named sibling: never a name the game can open, and two
  // writers never share one.
  std::string tmpName = ".";
  tmpName.append(path.filename().string()).append(".tmp-").append(codec::randomText(12));
  fs::path tmp = dir / tmpName;
  // O_EXCL fails on an existing name instead of overwriting it. The umask narrows mode, and the
  // replaced file's own permissions are not carried over.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    logging::error("Files", std::string("cannot write ") + path.filename().string() + ": " +
                                std::strerror(errno));
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = (::close(fd) == 0) && ok;
  if (ok && g_beforeRename) g_beforeRename();
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    logging::error("Files", std::string("cannot write ") + path.filename().string() + ": " +
                                std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  fsyncPath(dir);
  return true;
}

bool writeFile(std::string_view name, std::string_view bytes) {
  auto path = dataPath(name);
  if (!path) {
    logging::error("Files", "refused file name");
    return false;
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  return writeFileAtomic(*path, bytes, 0644);
}

bool fileExists(std::string_view name) {
  auto path = dataPath(name);
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

bool deleteFile(std::string_view name) {
  auto path = dataPath(name);
  if (!path) return false;
  std::error_code ec;
  // fs::remove would delete an empty folder, so folders are turned away first.
  if (fs::is_directory(*path, ec)) return false;
  // Removing a missing file is not an error and leaves ec clear, so the call still ends in true.
  fs::remove(*path, ec);
  if (ec) return false;
  fsyncPath(path->parent_path());
  return !fs::exists(*path, ec);
}

}  // namespace engine
