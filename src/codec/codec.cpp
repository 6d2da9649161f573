/*
 * Turns bytes into digests and text forms and back, draws random values, and reads UTF-8 one
 * character at a time. The hex forms of digests and random values go through hex(), and the URL
 * variant of base64 is a respelling of the standard one in both directions. Decoders answer
 * nullopt for malformed input, while failing OpenSSL digests and random draws throw. The UTF-8
 * functions that look at whole characters share decodeUtf8, where a length of 0 marks a bad byte;
 * each caller decides whether to stop, skip it or keep it.
 */
#include "codec/codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

namespace codec {

namespace {

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string digest(std::string_view data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  // The buffer fits the largest digest OpenSSL has; len receives the real size, 16 for MD5 and 32
  // for SHA-256.
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Upper-case digits give -1, so hexDecode accepts a single spelling for each byte string.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only the characters of `alphabet` and at most two '=' at the very end.
bool base64Shaped(std::string_view text, std::string_view alphabet) {
  std::size_t end = text.size();
  // Stops after two '=', so a third one stays in the part checked against the alphabet and is
  // refused there.
  for (int k = 0; k < 2 && end > 0 && text[end - 1] == '='; ++k) --end;
  return text.substr(0, end).find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kBase64Chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64urlChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

// ---- random values ----

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t done = 0; done < n;) {
    // RAND_bytes takes its count as an int, so a larger request is filled in several rounds.
    int chunk = static_cast<int>(std::min<std::size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1)
      throw RandomError();
    done += static_cast<std::size_t>(chunk);
  }
  return out;
}

std::string randomText(std::size_t n, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty() || alphabet.size() > 256) return out;
  out.reserve(n);
  // The largest multiple of the alphabet size that fits in 256. For 36 characters it is 252: bytes
  // 252 to 255 would map to the first four characters once more and favour them, so they are
  // thrown away.
  const unsigned limit = 256 - (256 % alphabet.size());
  while (out.size() < n) {
    // Eight spare bytes make up for rejected ones; if too many are rejected, the outer loop draws
    // again for what is still lacking.
    for (unsigned char c : randomBytes(n - out.size() + 8)) {
      if (c >= limit) continue;
      out.push_back(alphabet[c % alphabet.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

std::string randomHex(std::size_t n) {
  return hex(randomBytes(n));
}

std::string randomUuid() {
  std::string b = randomBytes(16);
  // The high half of byte 6 becomes 4, the version, which is the first digit of the third group.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the variant, so the fourth group starts with 8, 9, a or
  // b.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// ---- digests ----

std::string md5(std::string_view data) {
  return digest(data, EVP_md5());
}

std::string md5Hex(std::string_view data) {
  return hex(md5(data));
}

std::string sha256(std::string_view data) {
  return digest(data, EVP_sha256());
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(), mac,
            &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(mac), len);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  return hex(hmacSha256(key, data));
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  // The lengths must match first, because CRYPTO_memcmp reads a.size() bytes from both texts.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- hex ----

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// ---- base64 ----

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // Four bytes give 8 + 1, and the resize below drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(bytes),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // EVP_DecodeBlock tolerates whitespace around the text, so the exact shape has to be checked
  // before it runs.
  if (text.size() % 4 || !base64Shaped(text, kBase64Chars)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(text),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding as zero bytes.
  std::size_t pad = 0;
  // "TQ==" decodes to three bytes, of which two stand for padding, leaving the single byte "M".
  for (std::size_t k = text.size(); k > 0 && text[k - 1] == '='; --k) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<std::string> base64urlDecode(std::string_view text) {
  if (!base64Shaped(text, kBase64urlChars)) return std::nullopt;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries six bits, too few for a byte, so no padding could complete it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Six characters get two '=', seven get one. The outer remainder turns the 4 that a complete
  // text would get into 0.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64Decode(standard);
}

// ---- percent escapes ----

std::string percentEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper case is accepted as well as lower case here, since percentEncode writes upper case;
    // hexDigit would refuse it.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" does not.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- UTF-8 ----

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n;
  // The smallest value that needs n bytes; anything below it is an overlong form. C0 and C1 could
  // start nothing else, so the ranges below leave them out, as they do F5 and up, which would pass
  // U+10FFFF.
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!utf8Continuation(b(k))) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Catches what the lead byte alone cannot show: E0 80 80 gives 0, below 0x800, and ED A0 80
  // gives the surrogate D800. On such a failure cp has already been overwritten, so callers must
  // look at the returned length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = decodeUtf8(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t n = 0;
  // Nothing is validated, so in malformed text a stray lead byte counts as a character too.
  for (unsigned char c : text)
    if (!utf8Continuation(c)) ++n;
  return n;
}

std::string cleanUtf8(std::string_view text, std::size_t maxChars, bool (*keep)(char32_t)) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < maxChars;) {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(text, i, cp);
    if (n == 0) {
      // Moves on by one byte rather than by the length the lead byte promised, so a good character
      // after it survives: C3 41 loses C3 and keeps "A".
      ++i;
      continue;
    }
    if (!keep || keep(cp)) {
      out.append(text.substr(i, n));
      // Characters that keep refuses do not use up maxChars.
      ++chars;
    }
    i += n;
  }
  return out;
}

bool hiddenInName(char32_t cp) {
  return cp == 0x00AD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

bool visibleInName(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0) || hiddenInName(cp)) return false;
  // Spaces of every width and the fillers that draw nothing.
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
      cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0x115F || cp == 0x1160 ||
      cp == 0x2800 || cp == 0x3164 || cp == 0xFFA0)
    return false;
  return true;
}

std::string withoutHidden(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(name, i, cp);
    if (n == 0) {
      // Malformed bytes are copied unchanged, unlike in cleanUtf8, so the result is well-formed
      // only if name was.
      out.push_back(name[i++]);
      continue;
    }
    if (!hiddenInName(cp)) out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

bool holdsVisible(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(name, i, cp);
    // A malformed byte ends the search with false, but one after the first visible character is
    // never reached.
    if (n == 0) return false;
    if (visibleInName(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace codec
