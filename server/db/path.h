#pragma once
// Locations in the realtime database: validated keys from the root down.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::db {

inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxKeyBytes = 768;

// A key is 1 to 768 bytes of valid UTF-8 without . $ # [ ] / or control
// characters (0x00-0x1F, 0x7F).
bool validKey(std::string_view key);

struct Path {
  std::vector<std::string> keys;

  std::size_t depth() const { return keys.size(); }
  // "/a/b" ("" for the root): the form stored and indexed. Keys cannot hold '/'.
  std::string encoded() const;
  // "/a/b" ("/" for the root): the form shown to clients.
  std::string display() const;
  Path child(std::string key) const;
  Path parent() const;
  // True when `other` is this path or lies below it.
  bool contains(const Path& other) const;
  bool operator==(const Path&) const = default;
};

// Parses a relative path "a/b/c" of validated keys (empty parts skipped).
// nullopt when a key is invalid or the result is deeper than kMaxDepth.
std::optional<Path> parseRelative(std::string_view text, const Path& base = {});

// The node addressed by a request path below the database prefix, e.g.
// "/Users/x%20y.json": segments percent-decoded, ".json" required.
struct PathResult {
  std::optional<Path> path;
  std::string error;  // set when path is not
};
PathResult parseRequestPath(std::string_view encodedPath);

}  // namespace server::db
