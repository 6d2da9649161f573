/*
 * Checks the length first, then folds a-z by plain arithmetic without any locale, and gives up at
 * the first character outside the alphabet.
 */
#include "online/game_room_id.h"

#include <string_view>

std::string Dominoes_Online_roomID(const std::string& text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  if (text.size() != 6) return "";
  std::string out;
  for (char c : text) {
    const char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    if (kAlphabet.find(u) == std::string_view::npos) return "";
    out += u;
  }
  return out;
}
