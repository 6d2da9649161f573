#pragma once
// Sign-up, token refresh and account lookup in the identity services' forms.
#include <optional>
#include <string>

namespace server {
struct Services;
namespace http {
class Limiter;
}
}  // namespace server

namespace server::auth {

class Accounts;

struct AuthOptions {
  std::optional<std::string> apiKey;  // when set, every other key is refused
  // Sign-ups per client address; past it 429 TOO_MANY_ATTEMPTS_TRY_LATER.
  // Null or switched off: not limited.
  http::Limiter* signUps = nullptr;
};

// Registers /v1/accounts:signUp, /v1/accounts:lookup and /v1/token, also under
// /identitytoolkit.googleapis.com and /securetoken.googleapis.com.
void registerRoutes(Services& services, Accounts& accounts, AuthOptions options);

}  // namespace server::auth
