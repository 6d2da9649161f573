/*
 * Each lookup asks the environment first and the compiled-in table second, afresh on every call,
 * so nothing is cached. The number and folder lookups are built on the string one.
 */
#include "config/settings.h"

#include <charconv>
#include <cstdlib>

#include "log/log.h"
#include "settings_defaults.h"

namespace config {

std::string setting(std::string_view name) {
  std::string env = "DOMINOES_" + std::string(name);
  // A variable that is set but empty still wins and hides the compiled-in value.
  if (const char* v = std::getenv(env.c_str())) return v;
  for (const auto& [key, value] : kSettingDefaults)
    if (key == name) return std::string(value);
  return {};
}

long long settingNumber(std::string_view name, long long fallback, long long lo, long long hi) {
  const std::string text = setting(name);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing characters, so "250ms" gives the fallback, as do empty text and
  // a number too large for long long.
  if (ec == std::errc() && end == text.data() + text.size() && v >= lo && v <= hi) return v;
  logging::warning("Settings", "DOMINOES_" + std::string(name) + " \"" + text +
                                   "\" is not a number from " + std::to_string(lo) + " to " +
                                   std::to_string(hi) + "; " + std::to_string(fallback) +
                                   " is used");
  return fallback;
}

std::string dataDir() {
  std::string dir = setting("DATA_DIR");
  if (!dir.empty()) return dir;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/dominoes";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::string(h) + "/.local/share/dominoes";
  return "./dominoes-data";
}

}  // namespace config
