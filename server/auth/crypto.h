#pragma once
// Small wrappers over libcrypto used across the server.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server::auth {

// `n` bytes from RAND_bytes; throws std::runtime_error if the source fails.
std::string randomBytes(std::size_t n);
// `n` characters drawn uniformly from `alphabet` (unbiased, from RAND_bytes).
std::string randomText(std::size_t n, std::string_view alphabet);
inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string sha256(std::string_view data);                            // raw 32 bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string hex(std::string_view bytes);                              // lower case
std::string base64(std::string_view bytes);                           // padded
std::string base64url(std::string_view bytes);                        // unpadded
std::optional<std::string> base64urlDecode(std::string_view text);    // padding optional
// Compares in time independent of where the texts differ.
bool equalConstantTime(std::string_view a, std::string_view b);

}  // namespace server::auth
