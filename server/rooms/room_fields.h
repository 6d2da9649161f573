#pragma once
// Checks of the fields a room service request carries. Each returns "" when
// the field is acceptable, else the text of the refusal.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/table.h"

namespace server::rooms {

// Request bodies above this are refused before they are read.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// Room names and search texts, in characters.
inline constexpr std::size_t kMaxNameChars = 32;
inline constexpr std::size_t kMaxSearchChars = 32;

// Well-formed UTF-8 of 1..maxChars characters (0..maxChars with allowEmpty),
// no control characters (C0, DEL, C1), not only spaces.
std::string textProblem(const nlohmann::json& value, std::string_view field, std::size_t maxChars,
                        bool allowEmpty = false);

// A truth value: true/false or the numbers 1/0.
std::optional<bool> truthValue(const nlohmann::json& value);

struct MatchInit {
  rules::Variant rules = rules::Variant::Draw;
  int maxPlayers = 4;  // 2, 3, 4
};
// {"rules": 0..2, "maxPlayers": 2..4}, whole numbers; other keys refused.
std::optional<MatchInit> matchInitOf(const nlohmann::json& value, std::string* problem);

// A list of distinct uid texts (1..128 bytes, no control characters).
std::optional<std::vector<std::string>> uidListOf(const nlohmann::json& value,
                                                  std::string* problem);
// One uid text as above.
bool isUid(const nlohmann::json& value);

}  // namespace server::rooms
