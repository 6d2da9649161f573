#include "rules/rng.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace rules {

Rng::Rng(std::uint64_t seed) : e_(seed) {}

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  std::seed_seq seq{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(stream),
                    std::uint32_t(stream >> 32), 0x646f6d69u};
  e_.seed(seq);
}

Rng Rng::fromOs() {
  std::random_device rd;
  std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
  Rng r(0);
  r.e_.seed(seq);
  return r;
}

bool seedFromEnvironment(std::uint64_t& seed) {
  const char* s = std::getenv("DOMINOES_SEED");
  if (!s || !*s) return false;
  const char* end = s + std::strlen(s);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s, end, v);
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
  std::uint64_t x = e_() >> 32;
  std::uint64_t m = x * n;
  std::uint32_t low = std::uint32_t(m);
  if (low < n) {
    std::uint32_t threshold = std::uint32_t(-n) % n;
    while (low < threshold) {
      x = e_() >> 32;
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
