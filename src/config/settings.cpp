#include "config/settings.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

#include "settings_defaults.h"

namespace config {

std::string setting(std::string_view name) {
  std::string env = "DOMINOES_" + std::string(name);
  if (const char* v = std::getenv(env.c_str())) return v;
  for (const auto& [key, value] : kSettingDefaults)
    if (key == name) return std::string(value);
  return {};
}

long long settingNumber(std::string_view name, long long fallback, long long lo, long long hi) {
  const std::string text = setting(name);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size() && v >= lo && v <= hi) return v;
  std::cerr << "Settings: DOMINOES_" << name << " \"" << text << "\" is not a number from " << lo
            << " to " << hi << "; " << fallback << " is used\n";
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
