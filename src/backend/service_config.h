#pragma once
// Where the backend's services live: the build settings, overridden by an
// optional service configuration file, overridden in turn by DOMINOES_<NAME>
// environment variables.
#include <string>

namespace backend {

struct Endpoints {
  std::string auth;       // sign-up and account lookup
  std::string token;      // id token refresh
  std::string db;         // realtime database
  std::string storage;    // picture storage
  std::string functions;  // cloud functions
  std::string apiKey;
  std::string projectId;
  std::string bucket;
};

// The service configuration file: the setting SERVICE_CONFIG, else
// "FirebaseDesktop/services.json" in the data folder.
std::string serviceConfigPath();

// Reads the endpoints. The file is a JSON object whose keys are setting names
// ("AUTH_BASE", "TOKEN_BASE", "DB_BASE", "STORAGE_BASE", "FUNCTIONS_BASE",
// "API_KEY", "PROJECT_ID", "BUCKET"); keys it lacks keep the built-in values.
// A missing file logs "Firebase: FILE '<path>' NOT FOUND!"; a broken one logs
// a line and is ignored.
Endpoints loadEndpoints();

}  // namespace backend
