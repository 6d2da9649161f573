#pragma once
// Room ids: short codes a person reads out and types, from an alphabet
// without the look-alikes 0/O and 1/I.
#include <optional>
#include <string>
#include <string_view>

namespace server::rooms {

inline constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kRoomCodeLength = 6;

// A new code from the operating system's random source.
std::string newRoomCode();

// The code in its stored (upper-case) form when `text` is one, matched
// case-insensitively; nullopt for anything else.
std::optional<std::string> roomCodeOf(std::string_view text);

}  // namespace server::rooms
