/*
 * Stores JSON objects as files sealed with XChaCha20-Poly1305 under a key that belongs to the data
 * folder. A write dumps the object to text, seals it behind a fixed header and a fresh nonce, and
 * passes the bytes to an atomic file write; a read undoes these steps and answers any mismatch
 * with an empty result. Both get their key from deviceKey(), which makes it on first need and
 * remembers it per folder until the process ends.
 */
#include "engine/io/protected_file.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "codec/codec.h"
#include "engine/io/files.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// Layout: magic "DMPF", format byte, nonce, then the sealed JSON text with its tag.
constexpr char kMagic[] = {'D', 'M', 'P', 'F', 1};
constexpr std::size_t kHeader = sizeof(kMagic);
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Hidden, so no game file name can reach or replace it.
constexpr const char* kKeyFile = ".device-key";

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// The device key of the current data folder, made on first use. Empty on failure.
std::string deviceKey() {
  // The lock spans lookup and creation, so two threads cannot each make a key. Caching by folder
  // keeps the keys of different data folders apart.
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::lock_guard lock(mutex);
  if (sodium_init() < 0) return {};
  fs::path dir = dataFolder();
  if (dir.empty()) return {};
  auto it = cache.find(dir.string());
  if (it != cache.end()) return it->second;

  fs::path path = dir / kKeyFile;
  std::error_code ec;
  std::string key;
  if (fs::exists(path, ec)) {
    key = readWhole(path);
    // Replacing a key of the wrong length gives up the maps sealed under the former one: they fail
    // to decrypt and read as missing from then on.
    if (key.size() != kKey) {
      logging::warning("ProtectedFile", "device key unreadable, making a new one");
      key = codec::randomBytes(kKey);
      if (!writeFileAtomic(path, key, 0600)) return {};
    }
  } else {
    key = codec::randomBytes(kKey);
    // Publish with link() so that two processes starting at once agree on one key.
    fs::path tmp = dir / (std::string(kKeyFile) + ".tmp-" + codec::randomText(12));
    if (!writeFileAtomic(tmp, key, 0600)) return {};
    // link() fails when the name already exists, so the process that comes second drops its own
    // key and takes the published one. If link() failed for another reason, the length check below
    // catches the missing key.
    if (::link(tmp.c_str(), path.c_str()) != 0) key = readWhole(path);
    ::unlink(tmp.c_str());
    if (key.size() != kKey) return {};
  }
  cache[dir.string()] = key;
  return key;
}

// Authenticated but not stored: reading must pass the same name as writing, so a file moved to
// another name does not decrypt.
std::string additionalData(std::string_view name) {
  return std::string(kMagic, kHeader) + std::string(name);
}

}  // namespace

std::optional<nlohmann::json> readProtectedMap(std::string_view name) {
  auto path = dataPath(name);
  if (!path) {
    logging::error("ProtectedFile", "refused file name");
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::nullopt;
  auto fail = [&]() -> std::optional<nlohmann::json> {
    logging::warning("ProtectedFile", std::string(name) + " unreadable, treated as missing");
    return std::nullopt;
  };
  std::string key = deviceKey();
  auto raw = readFile(name);
  // The shortest valid file is 5 + 24 + 16 = 45 bytes, a header, a nonce and a tag around empty
  // text. The length is tested first because sealedLen - kTag below would otherwise wrap round.
  if (key.empty() || !raw || raw->size() < kHeader + kNonce + kTag ||
      raw->compare(0, kHeader, kMagic, kHeader) != 0)
    return fail();
  const auto* nonce = reinterpret_cast<const unsigned char*>(raw->data() + kHeader);
  const auto* sealed = nonce + kNonce;
  std::size_t sealedLen = raw->size() - kHeader - kNonce;
  std::string plain(sealedLen - kTag, '\0');
  unsigned long long plainLen = 0;
  std::string ad = additionalData(name);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plainLen, nullptr, sealed, sealedLen,
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce,
          reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return fail();
  plain.resize(plainLen);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  auto map = nlohmann::json::parse(plain, nullptr, false);
  if (map.is_discarded() || !map.is_object()) return fail();
  return map;
}

bool writeProtectedMap(std::string_view name, const nlohmann::json& map) {
  if (!map.is_object()) {
    logging::error("ProtectedFile", std::string(name) + " not written, the value is not a map");
    return false;
  }
  auto path = dataPath(name);
  if (!path) {
    logging::error("ProtectedFile", "refused file name");
    return false;
  }
  std::string key = deviceKey();
  if (key.empty()) {
    logging::error("ProtectedFile", std::string(name) + " not written, no device key");
    return false;
  }
  // Invalid UTF-8 in a value is replaced, where the default handler would throw.
  std::string plain = map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Each write needs a new nonce, since repeating one under the same key breaks the cipher; 24
  // random bytes make a repeat negligible.
  std::string nonce = codec::randomBytes(kNonce);
  std::string out(kMagic, kHeader);
  out += nonce;
  std::size_t start = out.size();
  // The sealed text is as long as the plain text plus the tag: "{}" takes 2 + 16 = 18 bytes.
  out.resize(start + plain.size() + kTag);
  unsigned long long sealedLen = 0;
  std::string ad = additionalData(name);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data() + start), &sealedLen,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
      reinterpret_cast<const unsigned char*>(nonce.data()),
      reinterpret_cast<const unsigned char*>(key.data()));
  out.resize(start + sealedLen);
  sodium_memzero(plain.data(), plain.size());

  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  return writeFileAtomic(*path, out, 0600);
}

bool protectedMapExists(std::string_view name) {
  return fileExists(name);
}

bool deleteProtectedMap(std::string_view name) {
  return deleteFile(name);
}

}  // namespace engine
