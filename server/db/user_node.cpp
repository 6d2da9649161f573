/*
 * Judges what a write would leave in players' nodes and returns a text to refuse it with when the
 * result is not allowed. userNodeProblem first gathers the changes per player into NodeWrite
 * records, then applies each record to a copy of the stored node with setAt. The finished copy is
 * what gets checked, so a nickname and a photo in one write may come in either order. Names go
 * through validNickname and pictures through validPhoto, whose helpers match the text piece by
 * piece.
 */
#include "server/db/user_node.h"

#include <map>
#include <set>

#include "codec/codec.h"

namespace server::db {

using json = nlohmann::json;

namespace {

// The same characters the game keeps out of a name: they would break its one
// line on a card or hide in it.
bool unwanted(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexLower(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Takes "Spr_profile_12" but not "Spr_profile_0", "Spr_profile_012" or the bare prefix. Whether
// such a picture exists is not checked here.
bool builtInAvatar(std::string_view s) {
  constexpr std::string_view prefix = "Spr_profile_";
  if (s.substr(0, prefix.size()) != prefix) return false;
  std::string_view n = s.substr(prefix.size());
  // Nine digits keep the number an int wherever a client parses it.
  if (n.empty() || n.size() > 9 || n[0] == '0') return false;
  for (char c : n)
    if (!isDigit(c)) return false;
  return true;
}

// A host name, IPv4 address or bracketed IPv6 address, with an optional port.
bool validAuthority(std::string_view a) {
  std::string_view host = a;
  std::string_view port;
  if (!a.empty() && a[0] == '[') {
    auto close = a.find(']');
    // The shortest address, "[::]", has its ']' at index 3.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : a.substr(1, close - 1))
      if (!isHexLower(c) && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') return false;
    host = {};
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    auto colon = a.find(':');
    if (colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    // The `<=` lets a trailing dot be seen: for "a." the last round starts at 2, finds an empty
    // label and refuses the host.
    while (start <= host.size()) {
      auto dot = host.find('.', start);
      std::string_view label =
          host.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
      for (char c : label)
        if (!isAlnum(c) && c != '-') return false;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  if (!port.empty()) {
    // Five digits at most keep `v` far from overflow before the comparison with 65535; barring a
    // leading zero also rules out port 0.
    if (port.size() > 5 || port[0] == '0') return false;
    long v = 0;
    for (char c : port) {
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 65535) return false;
  }
  return true;
}

// The form of the download tokens the store hands out: a UUID in lower case.
bool validToken(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !isHexLower(t[i])) return false;
  }
  return true;
}

// Eats `rest` from the left, so each check starts where the last one ended and no piece between
// them goes unexamined. An '@' passes neither the host nor the port check, so user information
// before the host is refused.
bool downloadAddress(std::string_view s, std::string_view uid) {
  if (s.size() > 2048) return false;
  std::string_view rest;
  if (s.substr(0, 7) == "http://")
    rest = s.substr(7);
  else if (s.substr(0, 8) == "https://")
    rest = s.substr(8);
  else
    return false;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || !validAuthority(rest.substr(0, slash))) return false;
  rest.remove_prefix(slash);
  constexpr std::string_view bucketPrefix = "/v0/b/";
  if (rest.substr(0, bucketPrefix.size()) != bucketPrefix) return false;
  rest.remove_prefix(bucketPrefix.size());
  auto bucketEnd = rest.find('/');
  if (bucketEnd == std::string_view::npos || bucketEnd == 0 || bucketEnd > 222) return false;
  for (char c : rest.substr(0, bucketEnd))
    if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  rest.remove_prefix(bucketEnd);
  if (rest.substr(0, 3) != "/o/") return false;
  rest.remove_prefix(3);
  // One segment: the object's whole name, its '/' escaped.
  auto query = rest.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view object = rest.substr(0, query);
  // A raw '/' would begin another path segment and a raw '#' a fragment, so both must come
  // escaped.
  if (object.find_first_of("/#") != std::string_view::npos) return false;
  auto name = codec::percentDecode(object);
  // Compared after decoding: for uid "u1", "u1%2Fprofile.png" becomes "u1/profile.png" and
  // matches, while a picture under another uid does not.
  if (!name || *name != std::string(uid) + "/profile.png") return false;
  constexpr std::string_view queryPrefix = "?alt=media&token=";
  rest.remove_prefix(query);
  if (rest.substr(0, queryPrefix.size()) != queryPrefix) return false;
  // The token must fill the rest of the text, so no further parameter or fragment can follow it.
  return validToken(rest.substr(queryPrefix.size()));
}

// What one write does to one player's node.
struct NodeWrite {
  std::vector<std::pair<std::vector<std::string>, json>> sets;  // keys below the node
  std::set<std::string> setChildren;                            // children given a value
  std::set<std::string> clearedChildren;                        // children deleted
  bool replacesNode = false;
};

// Puts `value` at keys[i..] below `node` as the database would: null deletes
// and takes emptied objects with it; a value below a leaf replaces the leaf.
void setAt(json& node, const std::vector<std::string>& keys, std::size_t i, const json& value) {
  // The keys are used up, so `node` is the target itself. A null stays here as a mark: the calling
  // level erases it, or userNodeProblem reads it as a deleted node.
  if (i == keys.size()) {
    node = value;
    return;
  }
  if (!node.is_object()) {
    if (value.is_null()) return;
    node = json::object();
  }
  if (value.is_null()) {
    auto it = node.find(keys[i]);
    if (it == node.end()) return;
    setAt(*it, keys, i + 1, value);
    // Emptied parents vanish on the way back up: deleting a/b from {"a":{"b":1}} removes "b", then
    // "a", and leaves the top node as {}.
    if (it->is_null() || (it->is_object() && it->empty())) node.erase(it);
    return;
  }
  setAt(node[keys[i]], keys, i + 1, value);
}

// A node that reads as an array (keys "0", "1"...) is an object underneath.
json asObject(const json& v) {
  if (!v.is_array()) return v;
  // [null,"x"] becomes {"1":"x"}: nulls are holes, not children. Only the outermost level is
  // converted.
  json o = json::object();
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!v[i].is_null()) o[std::to_string(i)] = v[i];
  return o;
}

// The text is never empty, which leaves the empty string free to mean that the write may go ahead.
std::string refusal(const std::string& where, const std::string& why) {
  return "Invalid data; " + where + " " + why;
}

}  // namespace

bool validNickname(std::string_view name) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    // Steps by whole code points, so ten Cyrillic letters pass though they take 20 bytes. A length
    // of 0 has to end the loop, as `i` would no longer advance.
    std::size_t n = codec::decodeUtf8(name, i, cp);
    if (n == 0 || unwanted(cp) || codec::hiddenInName(cp)) return false;
    i += n;
    if (++chars > kMaxNicknameChars) return false;
  }
  // An empty name skips the loop, so this call alone decides it.
  return codec::holdsVisible(name);
}

bool validPhoto(std::string_view photo, std::string_view uid) {
  return builtInAvatar(photo) || downloadAddress(photo, uid);
}

std::string userNodeProblem(const std::vector<std::pair<Path, json>>& changes, DataView& data) {
  std::map<std::string, NodeWrite> nodes;
  auto replaceNode = [&](const std::string& uid, const json& value) {
    NodeWrite& n = nodes[uid];
    n.replacesNode = true;
    n.sets.emplace_back(std::vector<std::string>{}, value);
    if (value.is_object())
      for (auto it = value.begin(); it != value.end(); ++it) n.setChildren.insert(it.key());
  };
  for (const auto& [path, value] : changes) {
    if (path.depth() >= 2 && path.keys[0] == "Users") {
      const std::string& uid = path.keys[1];
      if (path.depth() == 2) {
        replaceNode(uid, value);
        continue;
      }
      // The child recorded is keys[2] even for a deeper path: writing a value to Users/u1/photo/x
      // counts as setting "photo", which then fails for no longer being text.
      NodeWrite& n = nodes[uid];
      n.sets.emplace_back(std::vector<std::string>(path.keys.begin() + 2, path.keys.end()), value);
      (value.is_null() ? n.clearedChildren : n.setChildren).insert(path.keys[2]);
    } else if (path.depth() == 0 || (path.depth() == 1 && path.keys[0] == "Users")) {
      // Above every node: each node it holds is replaced; those it drops go.
      const json* users = &value;
      if (path.depth() == 0) {
        auto it = value.is_object() ? value.find("Users") : value.end();
        users = it == value.end() ? nullptr : &*it;
      }
      if (users && users->is_object())
        for (auto it = users->begin(); it != users->end(); ++it) replaceNode(it.key(), it.value());
    }
  }

  for (auto& [uid, w] : nodes) {
    Path at;
    at.keys = {"Users", uid};
    json before = asObject(data.value(at));
    json after = before;
    for (const auto& [keys, value] : w.sets) setAt(after, keys, 0, asObject(value));
    // setAt leaves an emptied top node as {}, which for the database is the same as no node.
    if (after.is_object() && after.empty()) after = nullptr;
    // A replaced node loses the children it is not given again: writing only a "photo" over a node
    // with a nickname puts "nickname" among the cleared ones, and the last check refuses it.
    if (w.replacesNode && before.is_object())
      for (auto it = before.begin(); it != before.end(); ++it)
        if (!w.setChildren.count(it.key())) w.clearedChildren.insert(it.key());

    const std::string where = at.display();
    if (after.is_null()) continue;  // the node goes: always the owner's right
    if (!after.is_object()) return refusal(where, "holds only \"nickname\" and \"photo\"");
    bool adds = false;
    for (const std::string& key : w.setChildren) {
      auto it = after.find(key);
      if (it == after.end()) {
        w.clearedChildren.insert(key);  // set to an empty object: gone
        continue;
      }
      adds = true;
      if (key == "nickname") {
        if (!it->is_string() || !validNickname(it->get_ref<const std::string&>()))
          return refusal(where + "/nickname",
                         "must be a text of 1 to 10 characters without control characters or "
                         "line ends");
      } else if (key == "photo") {
        if (!it->is_string() || !validPhoto(it->get_ref<const std::string&>(), uid))
          return refusal(where + "/photo",
                         "must name a built-in avatar (Spr_profile_<n>) or be the download "
                         "address of " +
                             uid + "/profile.png");
      } else {
        return refusal(where + "/" + key,
                       "is not part of a player's node, which holds only \"nickname\" and "
                       "\"photo\"");
      }
    }
    if (!after.contains("nickname")) {
      // Reached only when the nickname is absent from the result, so a hit here means this write
      // took it away. A node that already lacked one may still lose other children, but `adds`
      // stops it from being given new ones.
      if (w.clearedChildren.count("nickname"))
        return refusal(where + "/nickname", "goes only with the whole node");
      if (adds) return refusal(where, "needs a \"nickname\" first");
    }
  }
  return {};
}

}  // namespace server::db
