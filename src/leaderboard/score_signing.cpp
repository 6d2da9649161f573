#include "leaderboard/score_signing.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "codec/codec.h"
#include "config/settings.h"

namespace {

constexpr std::int64_t kZoneMs = 4LL * 3600 * 1000;
// Server time minus ours, in milliseconds; set once the server has answered.
bool known = false;
std::int64_t offsetMs = 0;

std::int64_t localNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The alphabet's 37 characters; "ñ" is two bytes.
const std::array<const char*, kUuidAlphabetSize> kAlphabet = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "ñ", "o", "p", "q", "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

}  // namespace

std::string Leaderboard_timeText(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>((ms + kZoneMs) / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::int64_t Leaderboard_serverNowMs() {
  return localNowMs() + (known ? offsetMs : 0);
}

void Leaderboard_setServerTime(std::int64_t serverMs) {
  offsetMs = serverMs - localNowMs();
  known = true;
}

bool Leaderboard_serverTimeKnown() {
  return known;
}

void Leaderboard_forgetServerTime() {
  known = false;
  offsetMs = 0;
}

std::string getCurrentTime() {
  return Leaderboard_timeText(Leaderboard_serverNowMs());
}

std::string Leaderboard_getUuid() {
  // One random byte per character, drawn again when it falls past the largest
  // multiple of 37 below 256, so every character is equally likely.
  std::string chars;
  int have = 0;
  while (have < 32) {
    const std::string bytes = codec::randomBytes(48);
    for (unsigned char b : bytes) {
      if (have == 32) break;
      if (b >= 222) continue;  // 222 = 6 * 37
      chars += kAlphabet[b % kUuidAlphabetSize];
      ++have;
    }
  }
  return getCurrentTime() + "-" + chars;
}

std::string Leaderboard_getHash(const std::string& uuid) {
  return codec::md5Hex(uuid + config::setting("SCORE_PASSPHRASE"));
}
