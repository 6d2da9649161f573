#pragma once
// The JSON values of the database: checking what clients write, server
// values, the stored (flattened) form and the form clients read back.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/db/path.h"

namespace server::db {

using json = nlohmann::json;

// Parses a request body. Nesting deeper than a generous bound is refused
// before it is built, so hostile bodies cannot exhaust the stack.
std::optional<json> parseBody(std::string_view body, std::string* error);

// Checks `value` for storing at depth `baseDepth` and brings it to the stored
// shape: arrays become objects keyed "0", "1", ..., nulls and empty objects
// vanish (an empty result is null, i.e. a delete). Server values
// {".sv": ...} are checked and kept for resolve(). nullopt with `error`
// set on a bad key, a bad server value or a leaf deeper than kMaxDepth.
std::optional<json> normalize(const json& value, std::size_t baseDepth, std::string* error);

// True when a normalized value still holds server values.
bool hasServerValues(const json& normalized);

// Replaces server values in a normalized value stored at `at`: "timestamp"
// becomes `nowMs`; {"increment": n} adds n to the number that `current`
// returns for that location (n itself when there is none).
void resolve(json& normalized, const Path& at, std::int64_t nowMs,
             const std::function<json(const Path&)>& current);

// The leaves of a normalized, resolved value at `at` as (encoded path,
// JSON text of the scalar).
void flatten(const json& normalized, const Path& at,
             std::vector<std::pair<std::string, std::string>>& out);

// Turns objects whose keys are all array indices, with fewer than half of
// the slots empty, back into arrays (missing slots null), all the way down.
json render(json stored);

// The stored subtree at `rel` below `value` (null when absent).
json extract(const json& value, const std::vector<std::string>& rel, std::size_t from = 0);

// The ETag of a node's value as clients read it; "null_etag" for null.
std::string etagOf(const json& rendered);

}  // namespace server::db
