#pragma once
// Hashes, message authentication and unguessable random values (OpenSSL).
#include <string>
#include <string_view>

namespace engine {

// MD5 of DATA as 32 lower-case hex digits.
std::string md5Hex(std::string_view data);

// HMAC-SHA256 of DATA under KEY: the raw 32 bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// The same as 64 lower-case hex digits.
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Lower-case hex of raw BYTES.
std::string toHex(std::string_view bytes);

// N bytes from the operating system's cryptographic source (RAND_bytes).
// Aborts the program if the source fails: nothing secret is made from less.
std::string randomBytes(std::size_t n);

// N characters from ALPHABET, uniformly chosen from randomBytes.
std::string randomText(std::size_t n,
                       std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789");

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
// (so "/" inside a path segment is encoded too).
std::string urlEncode(std::string_view text);

// Reverses urlEncode ('+' stays '+'); malformed escapes are kept as they are.
std::string urlDecode(std::string_view text);

}  // namespace engine
