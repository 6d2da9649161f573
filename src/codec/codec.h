#pragma once
// Hashes, message authentication, unguessable random values and the text
// encodings that travel with them (hex, base64, percent escapes, UTF-8),
// shared by the game and the server. Everything but the random values is a
// pure function of its arguments.
//
// A failing random source throws codec::RandomError: nothing secret is ever
// made from less, and the caller decides what that ends (a request answered
// 500 on the server, the program where nothing catches it).
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace codec {

// ---- random values (OpenSSL RAND_bytes) ----

struct RandomError : std::runtime_error {
  RandomError() : std::runtime_error("the system's random source failed") {}
};

inline constexpr std::string_view kLowerAlphanumeric = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `n` bytes from the cryptographic source. Throws RandomError.
std::string randomBytes(std::size_t n);
// `n` characters drawn uniformly from `alphabet` (rejection sampling keeps
// every character equally likely); "" for an empty alphabet. Throws RandomError.
std::string randomText(std::size_t n, std::string_view alphabet = kLowerAlphanumeric);
// `n` random bytes as 2n lower-case hex digits. Throws RandomError.
std::string randomHex(std::size_t n);
// A version 4 UUID in its 36-character lower-case form. Throws RandomError.
std::string randomUuid();

// ---- digests ----

std::string md5(std::string_view data);                               // raw 16 bytes
std::string md5Hex(std::string_view data);                            // 32 lower-case hex digits
std::string sha256(std::string_view data);                            // raw 32 bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string hmacSha256Hex(std::string_view key, std::string_view data);
// Compares in time independent of where the texts differ (lengths aside).
bool equalConstantTime(std::string_view a, std::string_view b);

// ---- hex ----

// Lower-case hex of raw `bytes`.
std::string hex(std::string_view bytes);
// The bytes of lower-case hex as hex() writes it; nothing for an odd length
// or any other character.
std::optional<std::string> hexDecode(std::string_view text);

// ---- base64 (OpenSSL's encoder and decoder) ----

std::string base64(std::string_view bytes);     // standard alphabet, padded
std::string base64url(std::string_view bytes);  // URL alphabet, unpadded
// Standard alphabet, padding required; nothing for any other text.
std::optional<std::string> base64Decode(std::string_view text);
// URL alphabet, padding optional; nothing for any other text.
std::optional<std::string> base64urlDecode(std::string_view text);

// ---- percent escapes ----

// Escapes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
// (so "/" inside a path segment is escaped too), upper-case hex.
std::string percentEncode(std::string_view text);
// Reverses percentEncode; nothing for a malformed escape. With `plusIsSpace`
// (query strings and forms) a '+' is a space, else it stays '+'.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// ---- UTF-8 ----

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool validUtf8(std::string_view text);
// Decodes the character at text[i] (i < size) into `cp`; returns its length
// in bytes, or 0 when the bytes there are not a well-formed character.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp);
// True for the bytes that continue a character (10xxxxxx).
inline bool utf8Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
// Characters of UTF-8 `text`: the bytes that start one.
std::size_t utf8Length(std::string_view text);
// The lenient reading of text that may hold anything (typed, pasted or handed
// over by another app): the well-formed characters of `text` in order, each
// byte that does not begin one dropped and the reading carried on after it,
// only the characters that `keep` accepts (all when it is null), at most
// `maxChars` of them. The result is always well-formed UTF-8.
std::string cleanUtf8(std::string_view text, std::size_t maxChars,
                      bool (*keep)(char32_t) = nullptr);

// ---- names players show each other ----

// Characters that change the order of the text around them or take no room
// at all (bidirectional marks, embeddings, overrides and isolates;
// zero-width spaces, joiners, word joiners, the byte order mark, soft
// hyphen): in a name they only serve to hide or disguise it.
bool hiddenInName(char32_t cp);
// Characters a name can be seen by: none of the above, no control, no
// space or blank filler.
bool visibleInName(char32_t cp);
// `name` without its hidden characters.
std::string withoutHidden(std::string_view name);
// Whether well-formed UTF-8 `name` holds a visible character.
bool holdsVisible(std::string_view name);

}  // namespace codec
