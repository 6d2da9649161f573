/*
 * Draws new room codes and brings typed ones to their stored form, so that one spelling names each
 * room.
 */
#include "server/rooms/room_code.h"

#include "codec/codec.h"

namespace server::rooms {

std::string newRoomCode() {
  // Unguessable like every key a player is handed.
  return codec::randomText(kRoomCodeLength, kRoomCodeAlphabet);
}

std::optional<std::string> roomCodeOf(std::string_view text) {
  if (text.size() != kRoomCodeLength) return std::nullopt;
  std::string code;
  for (char c : text) {
    char up = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    // Tested after upper-casing: "abc234" passes as "ABC234", a typed 'o' fails.
    if (kRoomCodeAlphabet.find(up) == std::string_view::npos) return std::nullopt;
    code.push_back(up);
  }
  return code;
}

}  // namespace server::rooms
