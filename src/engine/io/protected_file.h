#pragma once
// Protected map files: a JSON object (text keys to number or text values)
// encrypted and authenticated under a per-device key kept in the data folder.
// What this gives: tamper evidence (an edited, truncated or swapped file reads
// as missing) and files only their owner can read (0600). The key lies beside
// the files, so it is no secret from the same user: this keeps casual edits
// and other users out, not a determined owner. Writes replace files atomically.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace engine {

// The map stored under NAME, or nullopt when the file is missing, refused, or
// tampered, truncated or undecryptable (then one line
// "ProtectedFile: <name> unreadable, treated as missing" goes to stderr).
std::optional<nlohmann::json> readProtectedMap(std::string_view name);

// Stores MAP (must be a JSON object) under NAME, replacing the old file
// atomically. False on failure or when MAP is not an object; the old file
// then stays as it was.
bool writeProtectedMap(std::string_view name, const nlohmann::json& map);

// True when a file NAME exists (readable or not).
bool protectedMapExists(std::string_view name);

// Removes NAME; true when it is gone afterwards.
bool deleteProtectedMap(std::string_view name);

}  // namespace engine
