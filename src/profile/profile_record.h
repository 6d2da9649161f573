#pragma once
// The local profile record "myProfile.data" (a protected map file): the name,
// the built-in avatar's name, the age and three settings keys. Every writer
// loads the whole record, changes its own keys and saves it whole.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kProfileFile = "myProfile.data";
inline constexpr const char* kDefaultNickname = "Анонимный";
// Names are at most this many characters (not bytes) when the player sets them.
inline constexpr std::size_t kNicknameMax = 10;
inline constexpr int kDefaultAge = 15, kMinAge = 3, kMaxAge = 99;

// The record, or nullopt when it is missing or does not read.
std::optional<nlohmann::json> Profile_load();
// Saves the whole record; false (with a log line) on failure.
bool Profile_save(const nlohmann::json& record);
bool Profile_exists();
// Creates the default record ("nickname" = "Анонимный", "photo" = "Spr_profile_1")
// when none exists; returns the record as it is now.
nlohmann::json Profile_ensure();
// "nickname" of the record, "Анонимный" when the record or the key is missing.
std::string Profile_nickname();
// Replaces "nickname" (cleaned; one with no visible character -> "Анонимный")
// and saves; returns the stored name.
std::string Profile_setNickname(std::string_view name);
// How many times the nickname was set in this run, so that whoever shows it
// elsewhere (the score service's lists) can pass a new one on at once.
unsigned Profile_nicknameChanges();
// "photo" of the record, "Spr_profile_1" when missing.
std::string Profile_photo();
// The player's age: read once and cached until Profile_setAge saves a new one
// (15 when there is no record or no "age").
int Profile_age();
// Clamps to 3..99, stores "age" in the record at once and updates the cache.
int Profile_setAge(int age);
// The versus-computer opponent: "strong" 1 the strong computer, else (0, or
// no record or key) the usual one.
bool Profile_strong();
// Stores "strong" (1 or 0) in the record at once.
void Profile_setStrong(bool strong);
// True when the record holds all of "age", "notifications", "sound" and "chat".
bool Profile_settingsDone();
// Adds the four settings keys that are missing with their defaults (age 15,
// notifications 1, sound 1, chat 0) and saves, when a record exists.
void Profile_addSettingsDefaults();
// A name as typed made safe to store: control characters, line ends,
// bidirectional controls and zero-width characters removed, cut to its first kNicknameMax
// characters (UTF-8 aware; invalid bytes dropped). May return "".
std::string Profile_cleanNickname(std::string_view typed);
// Drops the cached age (tests, and a record replaced from outside).
void Profile_forgetCache();
