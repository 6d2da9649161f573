#include "profile/profile_record.h"

#include <algorithm>

#include "codec/codec.h"
#include "engine/io/protected_file.h"
#include "log/log.h"

namespace {

// The age as read from the record, kept for the run: cards read it every frame.
std::optional<int>& cachedAge() {
  static std::optional<int> age;
  return age;
}

unsigned& nicknameChanges() {
  static unsigned n = 0;
  return n;
}

int clampAge(long long age) {
  return static_cast<int>(std::clamp<long long>(age, kMinAge, kMaxAge));
}

nlohmann::json defaultRecord() {
  return {{"nickname", kDefaultNickname}, {"photo", "Spr_profile_1"}};
}

// The record to change: the one on file, else a fresh default one.
nlohmann::json recordToChange() {
  if (auto r = Profile_load()) return *r;
  return defaultRecord();
}

std::string textOr(const char* key, const char* fallback) {
  auto r = Profile_load();
  if (!r) return fallback;
  auto it = r->find(key);
  if (it == r->end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Characters that would break a name's one line or hide in it: C0 and C1
// controls, DEL, and the Unicode line and paragraph separators.
bool unwanted(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::optional<nlohmann::json> Profile_load() {
  auto r = engine::readProtectedMap(kProfileFile);
  if (r && !r->is_object()) return std::nullopt;
  return r;
}

bool Profile_save(const nlohmann::json& record) {
  if (engine::writeProtectedMap(kProfileFile, record)) return true;
  logging::error("Profile", std::string(kProfileFile) + " could not be saved");
  return false;
}

bool Profile_exists() {
  return engine::protectedMapExists(kProfileFile);
}

nlohmann::json Profile_ensure() {
  if (auto r = Profile_load()) return *r;
  // A file that exists but does not read (another device's key, damage) is
  // replaced too: the player would otherwise never get past it.
  nlohmann::json r = defaultRecord();
  Profile_save(r);
  return r;
}

std::string Profile_nickname() {
  return textOr("nickname", kDefaultNickname);
}

std::string Profile_setNickname(std::string_view name) {
  std::string clean = Profile_cleanNickname(name);
  // Spaces alone are no name anyone can be seen by.
  if (!codec::holdsVisible(clean)) clean = kDefaultNickname;
  nlohmann::json r = recordToChange();
  r["nickname"] = clean;
  Profile_save(r);
  ++nicknameChanges();
  return clean;
}

unsigned Profile_nicknameChanges() {
  return nicknameChanges();
}

std::string Profile_photo() {
  return textOr("photo", "Spr_profile_1");
}

int Profile_age() {
  std::optional<int>& age = cachedAge();
  if (!age) {
    age = kDefaultAge;
    if (auto r = Profile_load()) {
      auto it = r->find("age");
      if (it != r->end() && it->is_number()) age = clampAge(it->get<long long>());
    }
  }
  return *age;
}

int Profile_setAge(int age) {
  const int a = clampAge(age);
  nlohmann::json r = recordToChange();
  r["age"] = a;
  Profile_save(r);
  cachedAge() = a;
  return a;
}

bool Profile_strong() {
  auto r = Profile_load();
  if (!r) return false;
  auto it = r->find("strong");
  return it != r->end() && it->is_number() && it->get<double>() == 1;
}

void Profile_setStrong(bool strong) {
  nlohmann::json r = recordToChange();
  r["strong"] = strong ? 1 : 0;
  Profile_save(r);
}

bool Profile_settingsDone() {
  auto r = Profile_load();
  if (!r) return false;
  for (const char* k : {"age", "notifications", "sound", "chat"})
    if (!r->contains(k)) return false;
  return true;
}

void Profile_addSettingsDefaults() {
  auto r = Profile_load();
  if (!r) return;
  bool added = false;
  const std::pair<const char*, int> defaults[] = {
      {"age", kDefaultAge}, {"notifications", 1}, {"sound", 1}, {"chat", 0}};
  for (const auto& [k, v] : defaults) {
    if (r->contains(k)) continue;
    (*r)[k] = v;
    added = true;
  }
  if (added) Profile_save(*r);
}

std::string Profile_cleanNickname(std::string_view typed) {
  return codec::cleanUtf8(typed, kNicknameMax,
                          [](char32_t cp) { return !unwanted(cp) && !codec::hiddenInName(cp); });
}

void Profile_forgetCache() {
  cachedAge().reset();
}
