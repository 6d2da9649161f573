/*
 * Converts between key lists and slash-separated text. Both parsers cut their input at '/', skip
 * empty parts, pass the rest through validKey and give up beyond kMaxDepth; one extends a base
 * path with raw text, the other decodes a request path. Because validKey refuses '/', joining the
 * keys of a parsed path with slashes stays unambiguous.
 */
#include "server/db/path.h"

#include "codec/codec.h"

namespace server::db {

bool validKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (unsigned char c : key) {
    // The unsigned type matters: bytes of multi-byte UTF-8 are 0x80 and up, and as negative chars
    // they would be refused here as control characters.
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '.':
      case '$':
      case '#':
      case '[':
      case ']':
      case '/':
        return false;
      default:
        break;
    }
  }
  return codec::validUtf8(key);
}

std::string Path::encoded() const {
  std::string out;
  for (const auto& k : keys) {
    out.push_back('/');
    out += k;
  }
  return out;
}

std::string Path::display() const {
  return keys.empty() ? "/" : encoded();
}

Path Path::child(std::string key) const {
  Path p = *this;
  p.keys.push_back(std::move(key));
  return p;
}

Path Path::parent() const {
  Path p = *this;
  if (!p.keys.empty()) p.keys.pop_back();
  return p;
}

bool Path::contains(const Path& other) const {
  if (other.keys.size() < keys.size()) return false;
  // Compares whole keys, not text, so "/a" contains "/a/b" but not "/ab".
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] != other.keys[i]) return false;
  return true;
}

std::optional<Path> parseRelative(std::string_view text, const Path& base) {
  Path p = base;
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    if (part.empty()) continue;
    if (!validKey(part)) return std::nullopt;
    p.keys.emplace_back(part);
    // Keys of the base count too: on a base of 30 keys, "x/y" fits and "x/y/z" is refused.
    if (p.keys.size() > kMaxDepth) return std::nullopt;
  }
  return p;
}

PathResult parseRequestPath(std::string_view encodedPath) {
  PathResult r;
  constexpr std::string_view suffix = ".json";
  if (encodedPath.size() < suffix.size() ||
      encodedPath.substr(encodedPath.size() - suffix.size()) != suffix) {
    r.error = "Paths must end in .json";
    return r;
  }
  // What is left may be empty or "/", as for "/.json"; both give the root.
  encodedPath.remove_suffix(suffix.size());
  Path p;
  while (!encodedPath.empty()) {
    auto slash = encodedPath.find('/');
    std::string_view part = encodedPath.substr(0, slash);
    encodedPath =
        slash == std::string_view::npos ? std::string_view{} : encodedPath.substr(slash + 1);
    if (part.empty()) continue;
    // Decoded only after the split, so "%2F" cannot add a level: it becomes a '/' inside the key,
    // which validKey refuses.
    auto key = codec::percentDecode(part);
    if (!key) {
      r.error = "Invalid path: bad percent-encoding";
      return r;
    }
    if (!validKey(*key)) {
      r.error =
          "Invalid path: keys must be 1 to 768 bytes of UTF-8 and cannot contain '.', '#', '$', "
          "'[', ']', '/' "
          "or control characters";
      return r;
    }
    p.keys.push_back(std::move(*key));
    if (p.keys.size() > kMaxDepth) {
      r.error = "Invalid path: deeper than 32 levels";
      return r;
    }
  }
  r.path = std::move(p);
  return r;
}

}  // namespace server::db
