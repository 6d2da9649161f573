#pragma once
// The shape of a player's node "Users"/<uid>: what other players read there
// is a name and a picture, so that is all it may hold.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/db/path.h"
#include "server/db/rules.h"

namespace server::db {

// The longest name, in characters (code points), that a player may show.
inline constexpr std::size_t kMaxNicknameChars = 10;

// 1 to 10 characters of UTF-8 without control characters (C0, DEL, C1),
// line ends (also U+2028, U+2029), bidirectional controls or zero-width
// characters, at least one of them visible (not a space).
bool validNickname(std::string_view name);

// A built-in avatar ("Spr_profile_<n>", n from 1, no leading zeros), or the
// download address of `<uid>/profile.png` in picture storage:
// http(s)://host[:port]/v0/b/<bucket>/o/<uid>%2Fprofile.png?alt=media&token=<uuid>.
// The token's form is checked, not that the store holds it.
bool validPhoto(std::string_view photo, std::string_view uid);

// Checks the player nodes that `changes` (one write's absolute paths and new
// values as clients read them, null deleting, none inside another) would
// leave behind, over `data` as it is before the write. Every child the write
// sets must be a valid "nickname" or "photo"; a node left holding anything
// must hold a nickname, and the nickname goes only with the whole node.
// Children the write does not touch are left as they are. Returns "" when
// the write may go ahead, else the text to refuse it with.
std::string userNodeProblem(const std::vector<std::pair<Path, nlohmann::json>>& changes,
                            DataView& data);

}  // namespace server::db
