/*
 * Settles the addresses and keys the backend's services are reached with. loadEndpoints reads the
 * file that serviceConfigPath names into one JSON object, then picks each value separately, so a
 * file may override a single key. An unreadable or malformed file leaves that object empty, and
 * the picks go on without it.
 */
#include "backend/service_config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/settings.h"
#include "log/log.h"

namespace backend {

std::string serviceConfigPath() {
  std::string path = config::setting("SERVICE_CONFIG");
  if (!path.empty()) return path;
  return (std::filesystem::path(config::dataDir()) / "FirebaseDesktop" / "services.json").string();
}

Endpoints loadEndpoints() {
  nlohmann::json file = nlohmann::json::object();
  std::string path = serviceConfigPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logging::warning("Firebase", std::string("FILE '") + path + "' NOT FOUND!");
  } else {
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the warning below.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object())
      file = std::move(parsed);
    else
      logging::warning("Firebase",
                       std::string() + path + " is not a JSON object, built-in settings apply");
  }
  auto pick = [&](const char* name) {
    std::string env = std::string("DOMINOES_") + name;
    // The variable's presence alone decides here; the value itself comes from config::setting
    // under the unprefixed name.
    if (std::getenv(env.c_str())) return config::setting(name);
    auto it = file.find(name);
    // An empty or non-string entry counts as absent.
    if (it != file.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
    return config::setting(name);
  };
  auto base = [&](const char* name) {
    std::string v = pick(name);
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
  };
  Endpoints e;
  e.auth = base("AUTH_BASE");
  e.token = base("TOKEN_BASE");
  e.db = base("DB_BASE");
  e.storage = base("STORAGE_BASE");
  e.functions = base("FUNCTIONS_BASE");
  e.apiKey = pick("API_KEY");
  e.projectId = pick("PROJECT_ID");
  e.bucket = pick("BUCKET");
  return e;
}

}  // namespace backend
