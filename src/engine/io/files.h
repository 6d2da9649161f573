#pragma once
// Plain files under the game's data folder. Names come from the game but are
// treated as untrusted: only relative names that stay inside the folder work.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The data folder (config::dataDir()), created on demand; empty on failure.
std::filesystem::path dataFolder();

// The full path of NAME inside the data folder, or nullopt when NAME is empty,
// absolute, or has a segment that is empty or starts with '.' (so "..",
// hidden and temporary files are out of reach), or holds '\\' or NUL.
// Sub-folders ("a/b.txt") are allowed.
std::optional<std::filesystem::path> dataPath(std::string_view name);

// The whole content of NAME, or nullopt when it is missing, unreadable or refused.
std::optional<std::string> readFile(std::string_view name);

// Replaces NAME with BYTES atomically (temporary file, fsync, rename, folder
// fsync): a crash leaves either the old or the new content, never a torn file.
// Creates missing sub-folders. False (and one log line) on failure.
bool writeFile(std::string_view name, std::string_view bytes);

// True when NAME exists as a regular file in the data folder.
bool fileExists(std::string_view name);

// Removes NAME; true when it is gone afterwards (also when it never existed).
bool deleteFile(std::string_view name);

// Writes BYTES to an absolute or relative PATH outside the data folder the same
// atomic way (used for key files and by tools). mode is applied on creation.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode = 0644);

namespace testing {
// Called by every atomic write after the temporary file is complete and
// before it is renamed over the old one, so tests can simulate a crash at
// the worst moment (e.g. _exit in a forked child). nullptr: none.
void setBeforeRenameHook(void (*hook)());
}  // namespace testing

}  // namespace engine
