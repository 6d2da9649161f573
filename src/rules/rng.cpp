/*
 * Turns one or two 64-bit seeds, or OS randomness, into the generator's four state words and draws
 * bounded numbers from them. Both seeding constructors go through seedWords, while fromOs
 * overwrites the state word by word. gameRng holds one generator per thread, so later calls on
 * that thread continue the same stream.
 */
#include "rules/rng.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>

namespace rules {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

void Rng::seedWords(std::uint64_t a, std::uint64_t b) {
  // Two splitmix64 chains, one per word, so (a, b) and (b, a) differ.
  std::uint64_t x = a, y = b ^ 0x646f6d696e6f6573ull;
  s_[0] = splitmix64(x);
  s_[1] = splitmix64(y);
  std::uint64_t x2 = splitmix64(x);
  s_[2] = x2 ^ splitmix64(y);
  s_[3] = splitmix64(y);
  // The all-zero state maps to itself, so the generator would return 0 forever.
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
}

Rng::Rng(std::uint64_t seed) {
  seedWords(seed, 0);
}

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  // The + 1 keeps stream 0 apart from Rng(seed), which passes 0 here.
  seedWords(seed, stream + 1);
}

Rng Rng::fromOs() {
  std::random_device rd;
  auto word = [&] { return (std::uint64_t(rd()) << 32) | rd(); };
  Rng r(0);
  for (auto& w : r.s_) w = word();
  if ((r.s_[0] | r.s_[1] | r.s_[2] | r.s_[3]) == 0) r.s_[0] = 1;
  return r;
}

bool seedFromEnvironment(std::uint64_t& seed) {
  const char* s = std::getenv("DOMINOES_SEED");
  if (!s || !*s) return false;
  const char* end = s + std::strlen(s);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s, end, v);
  // Trailing text such as "12x" is refused, and seed stays untouched on failure.
  if (ec != std::errc() || p != end) return false;
  seed = v;
  return true;
}

Rng Rng::fromEnvironment() {
  std::uint64_t seed = 0;
  if (seedFromEnvironment(seed)) return Rng(seed);
  return fromOs();
}

std::uint32_t Rng::below(std::uint32_t n) {
  // Lemire's multiply-shift with rejection of the biased low zone.
  std::uint64_t x = next() >> 32;
  std::uint64_t m = x * n;
  std::uint32_t low = std::uint32_t(m);
  if (low < n) {
    // This is 2^32 mod n: for n = 6 it is 4, so low values 0 to 3 are redrawn.
    std::uint32_t threshold = std::uint32_t(-n) % n;
    while (low < threshold) {
      x = next() >> 32;
      m = x * n;
      low = std::uint32_t(m);
    }
  }
  return std::uint32_t(m >> 32);
}

Rng& gameRng() {
  thread_local Rng rng = Rng::fromEnvironment();
  return rng;
}

}  // namespace rules
