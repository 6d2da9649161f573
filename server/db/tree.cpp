/*
 * Turns client JSON into the leaves the database stores, and stored values back into what clients
 * read. On the way in, parseBody, normalize, resolve and flatten build on each other in that
 * order: resolve and flatten look into objects alone, as normalize has already turned arrays into
 * them. On the way out, extract picks a subtree from the stored form, render restores arrays, and
 * etagOf hashes the value as clients see it.
 */
#include "server/db/tree.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "codec/codec.h"

namespace server::db {

namespace {

// Bounds the nesting of the text alone. The exact depth depends on where the value is to be
// stored, which parseBody does not know, so normalize checks that.
constexpr std::size_t kParseDepthLimit = 256;

bool isIndex(std::string_view k, std::size_t& out) {
  // Nine digits fit any size_t here, and a leading zero is refused because "01" would come back
  // from an array as "1".
  if (k.empty() || k.size() > 9) return false;
  if (k.size() > 1 && k[0] == '0') return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  std::from_chars(k.data(), k.data() + k.size(), out);
  return true;
}

bool checkServerValue(const json& obj, std::string* error) {
  if (obj.size() != 1) {
    *error = "Invalid data; a server value must be the only key of its object";
    return false;
  }
  const json& sv = obj.begin().value();
  if (sv.is_string() && sv == "timestamp") return true;
  if (sv.is_object() && sv.size() == 1 && sv.contains("increment") && sv["increment"].is_number())
    return true;
  *error = "Invalid data; unknown server value";
  return false;
}

std::optional<json> normalizeAt(const json& v, std::size_t depth, std::string* error) {
  if (v.is_null()) return json();
  if (v.is_array()) {
    json obj = json::object();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (depth + 1 > kMaxDepth) {
        *error = "Invalid data; deeper than 32 levels";
        return std::nullopt;
      }
      auto child = normalizeAt(v[i], depth + 1, error);
      if (!child) return std::nullopt;
      // A null leaves a gap but does not shift what follows: ["a", null, "b"] becomes {"0": "a",
      // "2": "b"}.
      if (!child->is_null()) obj[std::to_string(i)] = std::move(*child);
    }
    return obj.empty() ? json() : obj;
  }
  if (v.is_object()) {
    // Tested before the keys, since the '.' in ".sv" would fail validKey.
    if (v.contains(".sv")) {
      if (!checkServerValue(v, error)) return std::nullopt;
      return v;
    }
    json obj = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!validKey(it.key())) {
        *error =
            "Invalid data; key \"" + it.key().substr(0, 64) +
            "\" must be 1 to 768 bytes of UTF-8 and cannot contain '.', '#', '$', '[', ']', '/' or "
            "control characters";
        return std::nullopt;
      }
      if (depth + 1 > kMaxDepth) {
        *error = "Invalid data; deeper than 32 levels";
        return std::nullopt;
      }
      auto child = normalizeAt(it.value(), depth + 1, error);
      if (!child) return std::nullopt;
      if (!child->is_null()) obj[it.key()] = std::move(*child);
    }
    return obj.empty() ? json() : obj;
  }
  return v;  // string, number or boolean
}

}  // namespace

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
// One pass, so a hostile body is refused before anything is built.
std::size_t nestingOf(std::string_view text) {
  // Brackets need not match here, as json::parse finds that out. {"a": ["]"]} gives 2, because the
  // bracket inside the string is not counted.
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      deepest = std::max(deepest, ++depth);
    else if ((c == '}' || c == ']') && depth > 0)
      --depth;
  }
  return deepest;
}

std::optional<json> parseBody(std::string_view body, std::string* error) {
  if (nestingOf(body) > kParseDepthLimit) {
    *error = "Invalid data; deeper than 32 levels";
    return std::nullopt;
  }
  json v = json::parse(body.begin(), body.end(), nullptr, false);
  // A body of null is valid and returns an optional holding null, unlike the nullopt of a failure.
  if (v.is_discarded()) {
    *error = "Invalid data; couldn't parse JSON object, array, or value.";
    return std::nullopt;
  }
  return v;
}

std::optional<json> normalize(const json& value, std::size_t baseDepth, std::string* error) {
  return normalizeAt(value, baseDepth, error);
}

bool hasServerValues(const json& v) {
  if (!v.is_object()) return false;
  if (v.contains(".sv")) return true;
  for (const auto& [k, c] : v.items())
    if (hasServerValues(c)) return true;
  return false;
}

void resolve(json& v, const Path& at, std::int64_t nowMs,
             const std::function<json(const Path&)>& current) {
  if (!v.is_object()) return;
  if (v.contains(".sv")) {
    const json& sv = v[".sv"];
    if (sv.is_string()) {
      v = nowMs;
      return;
    }
    const json& n = sv["increment"];
    json cur = current(at);
    // Integers stay integers unless the sum overflows; then, as for fractions, doubles are added.
    // 5 and 2 give 7, 5 and 0.5 give 5.5.
    if (cur.is_number_integer() && n.is_number_integer()) {
      std::int64_t a = cur.get<std::int64_t>(), b = n.get<std::int64_t>(), sum;
      if (!__builtin_add_overflow(a, b, &sum)) {
        v = sum;
        return;
      }
    }
    if (cur.is_number())
      v = cur.get<double>() + n.get<double>();
    else
      v = n;
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it)
    resolve(it.value(), at.child(it.key()), nowMs, current);
}

void flatten(const json& v, const Path& at, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_null()) return;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) flatten(it.value(), at.child(it.key()), out);
    return;
  }
  out.emplace_back(at.encoded(), v.dump());
}

json render(json v) {
  if (!v.is_object()) return v;
  std::size_t maxIndex = 0, count = 0;
  bool allIndices = !v.empty();
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Children are rendered even after a non-index key has ruled out an array at this level.
    it.value() = render(std::move(it.value()));
    std::size_t idx = 0;
    if (allIndices && isIndex(it.key(), idx)) {
      maxIndex = std::max(maxIndex, idx);
      ++count;
    } else {
      allIndices = false;
    }
  }
  // Keys "0" and "3" give maxIndex 3 < 2 * 2 and become [a, null, null, d]; "0" and "4" give 4 >=
  // 4 and stay an object. This keeps a few large numeric keys from swelling into a huge array.
  if (!allIndices || maxIndex >= 2 * count) return v;
  json arr = json::array();
  for (std::size_t i = 0; i <= maxIndex; ++i) {
    auto it = v.find(std::to_string(i));
    arr.push_back(it == v.end() ? json() : std::move(it.value()));
  }
  return arr;
}

json extract(const json& value, const std::vector<std::string>& rel, std::size_t from) {
  const json* cur = &value;
  // Keys before `from` are skipped, for a caller whose `value` already lies that far down the
  // path.
  for (std::size_t i = from; i < rel.size(); ++i) {
    if (!cur->is_object()) return json();
    auto it = cur->find(rel[i]);
    if (it == cur->end()) return json();
    cur = &it.value();
  }
  return *cur;
}

std::string etagOf(const json& rendered) {
  if (rendered.is_null()) return "null_etag";
  // nlohmann::json keeps object keys sorted, so equal values dump alike and share an ETag.
  return codec::base64(codec::sha256(rendered.dump())).substr(0, 27) + "=";
}

}  // namespace server::db
