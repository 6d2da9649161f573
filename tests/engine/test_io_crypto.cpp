// Hashes, HMAC, URL encoding and request handles.
#include <gtest/gtest.h>

#include <set>

#include "engine/io/crypto.h"
#include "engine/io/http.h"

namespace {

// Digests are compared as lower-case hex text. The empty input is a row of its own because hashing
// no bytes still has a defined digest.
TEST(Crypto, KnownDigests) {
  struct Case {
    std::string input, md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::md5Hex(c.input), c.md5) << c.input;
  // HMAC-SHA256 reference values (RFC 4231, cases 1 and 2).
  EXPECT_EQ(engine::hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(engine::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The raw form is 32 bytes, half the length of the 64-character hex form above.
  EXPECT_EQ(engine::hmacSha256("Jefe", "x").size(), 32u);
}

TEST(Crypto, UrlEncodingRoundTrips) {
  struct Case {
    std::string plain, encoded;
  };
  // Escaping works on UTF-8 bytes, so "Д" (D0 94) becomes %D0%94. The NUL row passes its length,
  // 2, because a bare literal would end at the NUL.
  const Case cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},       {"a b/c?d=e&f", "a%20b%2Fc%3Fd%3De%26f"},
      {"uid/profile.png", "uid%2Fprofile.png"}, {"Домино", "%D0%94%D0%BE%D0%BC%D0%B8%D0%BD%D0%BE"},
      {std::string("\0+", 2), "%00%2B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::urlEncode(c.plain), c.encoded);
    EXPECT_EQ(engine::urlDecode(c.encoded), c.plain);
  }
  // Broken escapes come back unchanged, and a plus sign is not turned into a space as form
  // decoding would do.
  EXPECT_EQ(engine::urlDecode("100%"), "100%");
  EXPECT_EQ(engine::urlDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(engine::urlDecode("a+b"), "a+b");
}

TEST(Crypto, RandomValuesUseTheirAlphabet) {
  EXPECT_EQ(engine::randomBytes(0), "");
  EXPECT_EQ(engine::randomBytes(24).size(), 24u);
  EXPECT_NE(engine::randomBytes(16), engine::randomBytes(16));
  // With two equally likely letters, 200 draws missing one of them is too improbable to make this
  // test flaky.
  std::string t = engine::randomText(200, "ab");
  EXPECT_EQ(t.size(), 200u);
  EXPECT_EQ(t.find_first_not_of("ab"), std::string::npos);
  EXPECT_NE(t.find('a'), std::string::npos);
  EXPECT_NE(t.find('b'), std::string::npos);
}

TEST(Crypto, RequestHandlesAreUniqueAndNeverNone) {
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    int h = engine::newRequestHandle();
    EXPECT_GE(h, 1);
    // insert reports false in second when the handle was already in the set.
    EXPECT_TRUE(seen.insert(h).second);
  }
}

}  // namespace
