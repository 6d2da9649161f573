#include "server/rooms/room_code.h"

#include <random>

namespace server::rooms {

std::string newRoomCode() {
  static thread_local std::random_device os;
  // 32 letters: five bits of one draw each, no bias.
  std::string code;
  std::uint32_t bits = os();
  for (std::size_t i = 0; i < kRoomCodeLength; ++i, bits >>= 5)
    code.push_back(kRoomCodeAlphabet[bits & 31]);
  return code;
}

std::optional<std::string> roomCodeOf(std::string_view text) {
  if (text.size() != kRoomCodeLength) return std::nullopt;
  std::string code;
  for (char c : text) {
    char up = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    if (kRoomCodeAlphabet.find(up) == std::string_view::npos) return std::nullopt;
    code.push_back(up);
  }
  return code;
}

}  // namespace server::rooms
