/*
 * Draws random bytes and computes digests through libcrypto, and converts raw bytes to and from
 * text with its own loops. Digests come back as raw bytes that may include zeros, so they pass
 * through hex or a base64 form before use as text. randomText builds on randomBytes, and the two
 * base64 writers share encode. Nothing is kept between calls.
 */
#include "server/auth/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace server::auth {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success as 1 and takes an int count, so n must fit an int. A request for
  // zero bytes skips the call and gives an empty string.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

std::string randomText(std::size_t n, std::string_view alphabet) {
  std::string out;
  out.reserve(n);
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  while (out.size() < n) {
    // Eight spare bytes make up for rejected ones, so a second round is seldom needed: 28
    // characters ask for 36 bytes.
    std::string bytes = randomBytes(n - out.size() + 8);
    for (unsigned char b : bytes) {
      // With 62 characters the limit is 256 - 256 % 62 = 248, so bytes 248 to 255 are dropped;
      // keeping them would favour the first eight characters. The alphabet must hold 1 to 256
      // characters, or the limit cannot be formed or rejects every byte.
      if (b >= limit) continue;
      out.push_back(alphabet[b % alphabet.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &len))
    throw std::runtime_error("HMAC failed");
  out.resize(len);
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static std::string encode(std::string_view bytes, bool url) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast stops bytes from 0x80 up from sign-extending into the neighbouring bits of v.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    // One leftover byte gives two characters and two give three. For "M" (0x4D) v is 0x4D0000,
    // whose top groups are 19 and 16, so the result is "TQ==", or "TQ" in the url form.
    unsigned v = at(i) << 16 | (rest > 1 ? at(i + 1) << 8 : 0);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    if (rest > 1) out.push_back(kB64[(v >> 6) & 63]);
    if (!url) out.append(rest == 1 ? "==" : "=");
  }
  if (url)
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string base64(std::string_view bytes) {
  return encode(bytes, false);
}
std::string base64url(std::string_view bytes) {
  return encode(bytes, true);
}

std::optional<std::string> base64urlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character over a multiple of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // acc is never cleared; the mask picks out the newest full byte. For "TQ" it holds 1232 with
    // 12 bits, 1232 >> 4 is 77 ("M"), and the last four bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both. Texts of
  // different length return early.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace server::auth
