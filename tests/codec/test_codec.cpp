// Hashes, HMAC, random values and the text encodings, against published
// known answers where there are some.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codec/codec.h"

namespace {

// Gives the raw bytes of a vector written in hex. The failure is recorded with EXPECT because
// ASSERT needs a function that returns void. Bad text then yields an empty string, so the table
// using it is still built.
std::string unhex(std::string_view h) {
  auto b = codec::hexDecode(h);
  EXPECT_TRUE(b) << h;
  return b.value_or("");
}

TEST(Digests, KnownAnswers) {
  struct Case {
    std::string input, md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::md5Hex(c.input), c.md5) << c.input;
  // The plain digest functions return raw bytes, 16 for MD5; md5Hex returns the same digest as 32
  // hex digits.
  EXPECT_EQ(codec::md5("abc").size(), 16u);
  // SHA-256 (FIPS 180-2 examples).
  EXPECT_EQ(codec::hex(codec::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(codec::hex(codec::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, HmacSha256Rfc4231) {
  struct Case {
    std::string key, data, mac;
  };
  // Keys and data here are raw bytes, so std::string(20, '\x0b') is twenty bytes and not hex text.
  // The 131-byte keys exceed SHA-256's 64-byte block, which takes the branch that hashes the key
  // first.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::hmacSha256Hex(c.key, c.data), c.mac) << c.data;
    EXPECT_EQ(codec::hex(codec::hmacSha256(c.key, c.data)), c.mac);
  }
  EXPECT_EQ(codec::hmacSha256("Jefe", "x").size(), 32u);
}

TEST(Digests, ConstantTimeEquality) {
  EXPECT_TRUE(codec::equalConstantTime("", ""));
  EXPECT_TRUE(codec::equalConstantTime("secret", "secret"));
  // A difference in the last byte alone must still count, so the comparison cannot stop at a
  // shared prefix. The next case pins that a longer text with the same beginning is unequal.
  EXPECT_FALSE(codec::equalConstantTime("secret", "secreT"));
  EXPECT_FALSE(codec::equalConstantTime("secret", "secrets"));
  EXPECT_FALSE(codec::equalConstantTime("", "a"));
}

TEST(Hex, RoundTripsAndRejectsOtherText) {
  EXPECT_EQ(codec::hex(""), "");
  // The length 4 is needed because the literal starts with a NUL; without it the string would be
  // built empty.
  EXPECT_EQ(codec::hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(codec::hexDecode("000fa5ff"), std::string("\x00\x0f\xa5\xff", 4));
  // Empty text decodes to an engaged optional holding an empty string, which differs from the
  // nullopt that means a refusal.
  EXPECT_EQ(codec::hexDecode(""), "");
  // An odd count of digits, letters past f, upper case and blanks are all refused. "AB" fails for
  // its case alone, since its length is even.
  for (const char* bad : {"0", "abc", "zz", "0g", "AB", " 0a"})
    EXPECT_FALSE(codec::hexDecode(bad)) << bad;
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string plain, encoded;
  };
  // Three bytes make four digits, so one byte left over needs two '=' and two bytes need one. For
  // "f" (0x66, 01100110) the digits are 011001 = 25 = Z and 100000 = 32 = g, then "==".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::base64(c.plain), c.encoded);
    EXPECT_EQ(codec::base64Decode(c.encoded), c.plain) << c.encoded;
    // Cuts the padding off: "Zm8=" gives "Zm8". Without a '=' find returns npos, and substr then
    // keeps the whole text.
    std::string url = c.encoded.substr(0, c.encoded.find('='));
    EXPECT_EQ(codec::base64url(c.plain), url);
    EXPECT_EQ(codec::base64urlDecode(url), c.plain) << url;
    EXPECT_EQ(codec::base64urlDecode(c.encoded), c.plain) << c.encoded;  // padding optional
  }
}

TEST(Base64, UrlAlphabetAndBadText) {
  // These 24 bits split into the values 62, 63, 62, 63, the two digits in which the alphabets
  // differ: '+' and '/' against '-' and '_'.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(codec::base64(bytes), "+/+/");
  EXPECT_EQ(codec::base64url(bytes), "-_-_");
  EXPECT_EQ(codec::base64Decode("+/+/"), bytes);
  EXPECT_EQ(codec::base64urlDecode("-_-_"), bytes);
  // The 16 raw digest bytes are encoded, not their hex text. 16 is 5 * 3 + 1, hence 24 characters
  // ending in "==".
  EXPECT_EQ(codec::base64(codec::md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  // The strict form wants full, correctly placed padding and its own alphabet, and does not skip
  // blanks or newlines.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v=", "Zm=v", "-_-_", "Zm9v\n", " Zm9v", "Zg.="})
    EXPECT_FALSE(codec::base64Decode(bad)) << bad;
  // One digit left over, as in "Z" or "Zm9vY", carries 6 bits and cannot make a byte. Padding may
  // be left out here, but too much of it is still refused.
  for (const char* bad : {"Z", "Zm9vY", "+/+/", "Zm 9", "Zg==="})
    EXPECT_FALSE(codec::base64urlDecode(bad)) << bad;
  // Every byte value survives both forms.
  std::string all;
  // Covers NUL and the bytes above 127. 256 is 85 * 3 + 1, so the last group is a partial one too.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(codec::base64Decode(codec::base64(all)), all);
  EXPECT_EQ(codec::base64urlDecode(codec::base64url(all)), all);
}

TEST(PercentEscapes, RoundTrip) {
  struct Case {
    std::string plain, encoded;
  };
  const Case cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},       {"a b/c?d=e&f", "a%20b%2Fc%3Fd%3De%26f"},
      {"uid/profile.png", "uid%2Fprofile.png"}, {"Домино", "%D0%94%D0%BE%D0%BC%D0%B8%D0%BD%D0%BE"},
      {std::string("\0+", 2), "%00%2B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::percentEncode(c.plain), c.encoded);
    // No encoded text in the table holds a bare '+', because it is written as %2B. The result is
    // thus the same whichever way the defaulted second argument treats plus signs.
    EXPECT_EQ(codec::percentDecode(c.encoded), c.plain);
  }
}

TEST(PercentEscapes, DecodesAndRejectsBadEscapes) {
  EXPECT_EQ(codec::percentDecode("a%2Fb", false), "a/b");
  EXPECT_EQ(codec::percentDecode("a%2fb", false), "a/b");
  EXPECT_EQ(codec::percentDecode("a+b", false), "a+b");
  // The second argument decides whether '+' reads as a space, as in form data, or stays itself.
  EXPECT_EQ(codec::percentDecode("a+b", true), "a b");
  EXPECT_EQ(codec::percentDecode("%41%62", false), "Ab");
  // One bad or cut-off escape refuses the whole text, even after good characters as in "100%".
  for (const char* bad : {"%", "%4", "%zz", "abc%g1", "100%", "%zz%4"})
    EXPECT_FALSE(codec::percentDecode(bad, false)) << bad;
}

TEST(RandomValues, UseTheirAlphabet) {
  EXPECT_EQ(codec::randomBytes(0), "");
  EXPECT_EQ(codec::randomBytes(24).size(), 24u);
  EXPECT_NE(codec::randomBytes(16), codec::randomBytes(16));
  std::string t = codec::randomText(200, "ab");
  EXPECT_EQ(t.size(), 200u);
  EXPECT_EQ(t.find_first_not_of("ab"), std::string::npos);
  // With even draws, 200 characters lack one of the two letters with a chance of about 2^-199, so
  // a failure points at the generator.
  EXPECT_NE(t.find('a'), std::string::npos);
  EXPECT_NE(t.find('b'), std::string::npos);
  EXPECT_EQ(codec::randomText(64).find_first_not_of(codec::kLowerAlphanumeric), std::string::npos);
  EXPECT_EQ(codec::randomText(5, ""), "");
  // The argument counts bytes, and each byte gives two digits.
  std::string h = codec::randomHex(16);
  EXPECT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RandomValues, UuidsAreVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = codec::randomUuid();
    // ASSERT, because the indexing below needs all 36 characters.
    ASSERT_EQ(u.size(), 36u);
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
    for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[dash], '-') << u;
    EXPECT_EQ(u[14], '4') << u;
    // The variant's top two bits are 10, which leaves 1000 to 1011, that is 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_TRUE(seen.insert(u).second);
  }
}

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"Домино", true},
      {"\xe2\x82\xac", true},      // U+20AC
      {"\xf0\x9f\x81\xa3", true},  // U+1F063, a domino tile
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff\xfe", false},
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong '/'
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xd0", false},              // cut short
      {"\xe2\x82", false},
      {"a\x80", false},  // a stray continuation
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::validUtf8(c.text), c.ok) << codec::hex(c.text);
}

TEST(Utf8, DecodesOneCharacterAndCounts) {
  char32_t cp = 0;
  // The characters start at bytes 0, 1, 3 and 6 and take 1, 2, 3 and 4 bytes. The offsets passed
  // below are byte offsets.
  std::string s = "aД€\xf0\x9f\x81\xa3";
  EXPECT_EQ(codec::decodeUtf8(s, 0, cp), 1u);
  EXPECT_EQ(cp, U'a');
  EXPECT_EQ(codec::decodeUtf8(s, 1, cp), 2u);
  EXPECT_EQ(cp, U'Д');
  EXPECT_EQ(codec::decodeUtf8(s, 3, cp), 3u);
  EXPECT_EQ(cp, U'€');
  EXPECT_EQ(codec::decodeUtf8(s, 6, cp), 4u);
  EXPECT_EQ(cp, char32_t(0x1F063));
  EXPECT_EQ(codec::decodeUtf8(s, 2, cp), 0u);  // inside a character
  EXPECT_EQ(codec::utf8Length(s), 4u);
  EXPECT_EQ(codec::utf8Length(""), 0u);
  EXPECT_TRUE(codec::utf8Continuation(0x80));
  EXPECT_FALSE(codec::utf8Continuation('a'));
  // Continuation bytes are 0x80 to 0xBF; 0xd0 opens a two-byte character.
  EXPECT_FALSE(codec::utf8Continuation(0xd0));
}

TEST(Utf8, CleaningKeepsWellFormedCharactersAndDropsStrayBytes) {
  // Captures nothing, so it converts to the plain function pointer that keep is; a null keep lets
  // every well-formed character through.
  const auto noControls = [](char32_t cp) { return cp >= 0x20 && cp != 0x7F; };
  struct Case {
    std::string text;
    std::size_t maxChars;
    bool (*keep)(char32_t);
    std::string clean;
  };
  // Some literals are split because a hex escape takes every hex digit after it: "\xffb" would be
  // read as one oversized escape.
  const Case cases[] = {
      {"", 5, nullptr, ""},
      {"Домино", 99, nullptr, "Домино"},
      {"Домино", 3, nullptr, "Дом"},  // counted in characters, not bytes
      {"Домино", 0, nullptr, ""},
      {"a\xff"
       "b\x80"
       "c",
       9, nullptr, "abc"},                 // stray bytes dropped, reading goes on
      {"\xd0", 9, nullptr, ""},            // cut short at the end
      {"\xd0Ж", 9, nullptr, "Ж"},          // cut short before a character
      {"\xc0\xaf/", 9, nullptr, "/"},      // overlong form
      {"\xed\xa0\x80x", 9, nullptr, "x"},  // surrogate
      {"\xf4\x90\x80\x80y", 9, nullptr, "y"},
      {"\xf0\x9f\x81\xa3", 1, nullptr, "\xf0\x9f\x81\xa3"},
      {"a\x01\nb\x7f", 9, nullptr, "a\x01\nb\x7f"},
      {"a\x01\nb\x7f", 9, noControls, "ab"},
      {"\x01\x02"
       "abc",
       2, noControls, "ab"},  // what is dropped does not count
  };
  for (const auto& c : cases) {
    const std::string clean = codec::cleanUtf8(c.text, c.maxChars, c.keep);
    EXPECT_EQ(clean, c.clean) << codec::hex(c.text) << " max " << c.maxChars;
    EXPECT_TRUE(codec::validUtf8(clean)) << codec::hex(c.text);
  }
}

}  // namespace
