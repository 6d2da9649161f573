#pragma once
// Signing of score requests: a uuid (the service's time text, "-", 32 random
// characters) and the MD5 of the uuid and the shared pass phrase. The time is
// read on the server's clock once its offset from ours is known, so a phone
// whose clock is wrong still signs requests the service accepts.
#include <cstdint>
#include <string>

// The 14-digit time text (year, month, day, hour, minute, second) of the
// service's clock zone (UTC + 4 hours) at MS milliseconds since 1970 UTC.
std::string Leaderboard_timeText(std::int64_t ms);
// The time text now, on the server's clock when its offset is known.
std::string getCurrentTime();
// Milliseconds since 1970 UTC on the server's clock (ours until it has answered).
std::int64_t Leaderboard_serverNowMs();
// Takes the server's time SERVER_MS as read now; later readings add our clock's progress.
void Leaderboard_setServerTime(std::int64_t serverMs);
// True once the server's time has been taken.
bool Leaderboard_serverTimeKnown();
// Forgets the server's time (tests).
void Leaderboard_forgetServerTime();

// The uuid's alphabet: a to z with ñ after n (two bytes in UTF-8), then 0 to 9.
inline constexpr int kUuidAlphabetSize = 37;
// Time text, "-", 32 characters drawn from the cryptographic source (never reseeded).
std::string Leaderboard_getUuid();
// Lower-case hex MD5 of the UTF-8 uuid followed by the pass phrase (the setting SCORE_PASSPHRASE).
std::string Leaderboard_getHash(const std::string& uuid);
