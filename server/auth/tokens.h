#pragma once
// Id tokens: HS256 JSON Web Tokens signed with the server's own secret.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server::auth {

// What a valid id token says.
struct Claims {
  std::string uid;
  std::int64_t issuedAt = 0;   // seconds since 1970
  std::int64_t expiresAt = 0;  // seconds since 1970
  std::int64_t authTime = 0;
};

enum class TokenError { none, missing, malformed, badSignature, wrongAudience, expired };

// Short English text for an error ("Auth token is expired", ...).
std::string_view describe(TokenError error);

struct Verified {
  std::optional<Claims> claims;  // set when the token is valid
  TokenError error = TokenError::none;
  explicit operator bool() const { return claims.has_value(); }
};

class TokenService {
 public:
  // `secret` is the HMAC key (at least 32 bytes); tokens live `lifetimeSeconds`.
  TokenService(std::string secret, std::string projectId, std::int64_t lifetimeSeconds = 3600);

  // Reads the secret from `file`, creating it (0600, 32 random bytes, hex)
  // when it does not exist. Throws std::runtime_error when it cannot.
  static std::string loadOrCreateSecret(const std::filesystem::path& file);

  // A fresh id token for `uid`, issued now; `authTime` defaults to now.
  std::string issue(std::string_view uid,
                    std::optional<std::int64_t> authTime = std::nullopt) const;

  // Checks signature (HS256 only; "none" and every other alg are refused),
  // issuer, audience, expiry and subject. An empty token gives `missing`.
  Verified verify(std::string_view token) const;

  const std::string& projectId() const { return projectId_; }
  std::int64_t lifetimeSeconds() const { return lifetime_; }

 private:
  std::string secret_;
  std::string projectId_;
  std::int64_t lifetime_;
};

}  // namespace server::auth
