/*
 * Looks settings up by name, environment first and compiled-in defaults second, and derives the
 * data folder from that lookup.
 */
#include "config/settings.h"

#include <cstdlib>

#include "settings_defaults.h"

namespace config {

std::string setting(std::string_view name) {
  std::string env = "DOMINOES_" + std::string(name);
  // A variable that is set but empty still wins over the compiled-in default.
  if (const char* v = std::getenv(env.c_str())) return v;
  for (const auto& [key, value] : kSettingDefaults)
    if (key == name) return std::string(value);
  return {};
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
