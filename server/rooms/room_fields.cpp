/*
 * Checks single values of a request body and turns them into typed ones. Each check stops at its
 * first failure, so a caller learns of one problem at a time. The JSON type is tested before a
 * value is read, because the library throws when asked for the wrong type. No state is kept
 * between calls, and a null `problem` merely drops the text.
 */
#include "server/rooms/room_fields.h"

#include <set>

#include "codec/codec.h"

namespace server::rooms {

namespace {

// The code points of well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF); nullopt otherwise.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = codec::decodeUtf8(s, i, cp);
    // Zero is the decoder's sign of failure; going on with it would leave `i` at the same byte for
    // ever.
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool isControl(char32_t c) {
  // The last two are Unicode's line and paragraph separators, which lie outside the C0 and C1
  // ranges.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string textProblem(const nlohmann::json& value, std::string_view field, std::size_t maxChars,
                        bool allowEmpty) {
  std::string name = "\"" + std::string(field) + "\"";
  if (!value.is_string()) return name + " must be a text";
  const auto& s = value.get_ref<const std::string&>();
  auto cps = decodeUtf8(s);
  if (!cps) return name + " is not valid UTF-8";
  if (cps->empty()) return allowEmpty ? "" : name + " is empty";
  // Counts code points, not bytes: 32 Cyrillic letters take 64 bytes and still fit a limit of 32.
  if (cps->size() > maxChars)
    return name + " is longer than " + std::to_string(maxChars) + " characters";
  bool blank = true;
  for (char32_t c : *cps) {
    if (isControl(c)) return name + " holds a control character";
    if (c != ' ') blank = false;
  }
  if (blank && !allowEmpty) return name + " holds only spaces";
  return "";
}

std::optional<bool> truthValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // A float is neither kind, so 1.0 is refused although it equals 1.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    auto v = value.get<std::int64_t>();
    if (v == 0 || v == 1) return v == 1;
  }
  return std::nullopt;
}

std::optional<MatchInit> matchInitOf(const nlohmann::json& value, std::string* problem) {
  auto fail = [&](std::string text) -> std::optional<MatchInit> {
    if (problem) *problem = std::move(text);
    return std::nullopt;
  };
  if (!value.is_object()) return fail("\"matchInitData\" must be an object");
  auto whole = [](const nlohmann::json& v, int lo, int hi) -> std::optional<int> {
    if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
    // An unsigned value beyond the signed range turns negative here and so falls below `lo`:
    // 18446744073709551615 becomes -1.
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return std::nullopt;
    return int(n);
  };
  for (const auto& [k, v] : value.items())
    if (k != "rules" && k != "maxPlayers") return fail("\"matchInitData\" holds an unknown field");
  auto r = value.find("rules"), m = value.find("maxPlayers");
  if (r == value.end()) return fail("\"matchInitData\" has no \"rules\"");
  if (m == value.end()) return fail("\"matchInitData\" has no \"maxPlayers\"");
  auto number = whole(*r, 0, 2);
  auto rules = number ? rules::variantFromInt(*number) : std::nullopt;
  if (!rules) return fail("\"rules\" must be 0, 1 or 2");
  auto players = whole(*m, 2, 4);
  if (!players) return fail("\"maxPlayers\" must be 2, 3 or 4");
  return MatchInit{*rules, *players};
}

// Uids serve as keys in the record, and paths to those keys are split at '/', so a uid holding one
// would point to a deeper node.
bool isUid(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    // Where char is signed, a UTF-8 byte above 0x7F would be negative and be taken for a control
    // character.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '.' || c == '$' || c == '#' || c == '[' || c == ']' ||
        c == '/')
      return false;
  }
  return true;
}

std::optional<std::vector<std::string>> uidListOf(const nlohmann::json& value,
                                                  std::string* problem) {
  auto fail = [&](std::string text) -> std::optional<std::vector<std::string>> {
    if (problem) *problem = std::move(text);
    return std::nullopt;
  };
  if (!value.is_array()) return fail("\"playerList\" must be a list of uids");
  if (value.size() > 16) return fail("\"playerList\" is too long");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& v : value) {
    if (!isUid(v)) return fail("\"playerList\" holds something that is no uid");
    // A repeated uid is not inserted, so a, b, a fails at the third entry. `out` is kept beside
    // the set because the set sorts and would lose the caller's order.
    if (!seen.insert(v.get<std::string>()).second) return fail("\"playerList\" names a uid twice");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace server::rooms
