/*
 * Signs and checks id tokens in the compact JSON Web Token form, keyed with one HMAC secret. The
 * secret is read from a file, or made and written there first, and a service built with it issues
 * and verifies without changing any state. A token therefore holds for every instance with the
 * same secret and project id. Verification stops at the first check that fails and hands back that
 * error, with the claims left unset.
 */
#include "server/auth/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "codec/codec.h"
#include "log/log.h"
#include "server/clock.h"

namespace server::auth {

std::string_view describe(TokenError error) {
  switch (error) {
    case TokenError::none:
      return "ok";
    case TokenError::missing:
      return "No auth token";
    case TokenError::malformed:
      return "Could not parse auth token.";
    case TokenError::badSignature:
      return "Auth token signature is invalid";
    case TokenError::wrongAudience:
      return "Auth token was issued for another project";
    case TokenError::expired:
      return "Auth token is expired";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new error lacks its case.
  return "invalid token";
}

TokenService::TokenService(std::string secret, std::string projectId, std::int64_t lifetimeSeconds)
    : secret_(std::move(secret)), projectId_(std::move(projectId)), lifetime_(lifetimeSeconds) {
  // The key is the text as given: the 64 hex digits from a secret file are not decoded back to 32
  // bytes. The member is measured because the parameter has been moved from.
  if (secret_.size() < 32) throw std::runtime_error("token secret too short");
}

// An existing secret is kept, because a new one would void every token signed with the old.
std::string TokenService::loadOrCreateSecret(const std::filesystem::path& file) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
  }
  // The line end written below must not become part of the key: the first run returns the secret
  // without it, and later runs have to return the same text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (!text.empty()) {
    if (text.size() < 64)
      throw std::runtime_error("token secret file " + file.string() + " is too short");
    // Whoever reads the secret can sign in as anyone: keep it to the owner.
    struct stat st {};
    // 077 covers the group and other bits: mode 0644 leaves 044 and is tightened, 0600 leaves 0
    // and is not touched.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      // The change is checked, not assumed: a file of another owner or on a
      // file system without modes keeps its bits.
      const int changed = ::chmod(file.c_str(), 0600);
      // Saved at once, since the stat below may overwrite errno.
      const int error = errno;
      struct stat after {};
      if (changed == 0 && ::stat(file.c_str(), &after) == 0 && (after.st_mode & 077) == 0)
        logging::warning("auth",
                         logging::format("%s was readable by others; made private", file.c_str()));
      else
        logging::error(
            "auth",
            logging::format("%s is readable by others and could not be made private "
                            "(%s); whoever reads it can sign in as any player",
                            file.c_str(),
                            changed != 0 ? std::strerror(error) : "its mode did not change"));
    }
    return text;
  }
  // An existing file without a secret in it stops here instead of being overwritten.
  if (std::filesystem::exists(file))
    throw std::runtime_error("token secret file " + file.string() + " is empty");
  std::string secret = codec::hex(codec::randomBytes(32));
  // Write to a private temporary file and rename, so a crash never leaves a
  // half-written secret behind.
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL refuses a name that reappeared after the unlink, so the 0600 mode applies to a file
  // made here.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
  std::string line = secret + "\n";
  // A short write counts as failure, and the data is synced before the rename so that the final
  // name never points at content not yet on disk.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0)
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  return secret;
}

// Only auth_time follows `authTime`; iat and exp count from now. With a lifetime of 3600 and now
// at 1000, exp is 4600.
std::string TokenService::issue(std::string_view uid, std::optional<std::int64_t> authTime) const {
  std::int64_t now = nowSeconds();
  nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  nlohmann::json claims = {
      {"iss", "https://securetoken.google.com/" + projectId_},
      {"aud", projectId_},
      {"auth_time", authTime.value_or(now)},
      {"user_id", uid},
      {"sub", uid},
      {"iat", now},
      {"exp", now + lifetime_},
      {"provider_id", "anonymous"},
      {"firebase", {{"identities", nlohmann::json::object()}, {"sign_in_provider", "anonymous"}}},
  };
  // The signature covers the encoded text, not the JSON, so key order and spacing in the JSON do
  // not matter when it is checked.
  std::string signingInput =
      codec::base64url(header.dump()) + "." + codec::base64url(claims.dump());
  return signingInput + "." + codec::base64url(codec::hmacSha256(secret_, signingInput));
}

Verified TokenService::verify(std::string_view token) const {
  Verified v;
  if (token.empty()) {
    v.error = TokenError::missing;
    return v;
  }
  auto dot1 = token.find('.');
  // Passes npos on, as npos + 1 would wrap to 0 and search from the start again.
  auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are accepted: "a.b" and "a.b.c.d" are both malformed.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    v.error = TokenError::malformed;
    return v;
  }
  auto headerText = codec::base64urlDecode(token.substr(0, dot1));
  auto claimsText = codec::base64urlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = codec::base64urlDecode(token.substr(dot2 + 1));
  if (!headerText || !claimsText || !signature) {
    v.error = TokenError::malformed;
    return v;
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  auto header = nlohmann::json::parse(*headerText, nullptr, false);
  auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
  if (!header.is_object() || !claims.is_object()) {
    v.error = TokenError::malformed;
    return v;
  }
  // Only our own algorithm: a token naming any other (or "none") is refused
  // before its signature is even looked at.
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256") {
    v.error = TokenError::badSignature;
    return v;
  }
  // Computed over the header and claims exactly as received. No claim is read before this passes.
  if (!codec::equalConstantTime(*signature, codec::hmacSha256(secret_, token.substr(0, dot2)))) {
    v.error = TokenError::badSignature;
    return v;
  }
  // A claim that is absent or not a string reads as "", which the issuer and subject checks
  // refuse.
  auto str = [&](const char* k) -> std::string {
    auto it = claims.find(k);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k) -> std::optional<std::int64_t> {
    auto it = claims.find(k);
    if (it == claims.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  if (str("aud") != projectId_ || str("iss") != "https://securetoken.google.com/" + projectId_) {
    v.error = TokenError::wrongAudience;
    return v;
  }
  auto exp = num("exp"), iat = num("iat");
  std::string sub = str("sub");
  // A subject of 128 bytes passes, one of 129 does not.
  if (!exp || !iat || sub.empty() || sub.size() > 128) {
    v.error = TokenError::malformed;
    return v;
  }
  // There is no leeway: a token with exp 4600 is good at 4599 and expired at 4600.
  if (*exp <= nowSeconds()) {
    v.error = TokenError::expired;
    return v;
  }
  v.claims = Claims{sub, *iat, *exp, num("auth_time").value_or(*iat)};
  return v;
}

}  // namespace server::auth
