/*
 * Known-answer tests for base64url, SHA-256 and same_secret. The base64url encoder omits padding
 * and uses '-' and '_'. The decoder gives nullopt for any text that a strict unpadded encoder
 * could not have produced. SHA-256 is checked through its base64url form against two published
 * digests. same_secret must compare full byte strings, lengths included.
 */
#include <gtest/gtest.h>

#include "platform/crypto/sha256.h"
#include "platform/crypto/signatures.h"
#include "platform/text/base64url.h"

namespace korvalent::platform {
namespace {

TEST(Base64url, EncodesWithoutPaddingInTheUrlAlphabet) {
  EXPECT_EQ(text::base64url_encode(""), "");
  EXPECT_EQ(text::base64url_encode("f"), "Zg");
  EXPECT_EQ(text::base64url_encode("fo"), "Zm8");
  // Each output is 4 characters per 3 input bytes. Leftover input of 1 or 2 bytes gives 2 or 3
  // characters, with no '=' added.
  EXPECT_EQ(text::base64url_encode("foo"), "Zm9v");
  EXPECT_EQ(text::base64url_encode("\xfb\xff\xbf"), "-_-_");
}

// The decoder accepts only canonical text: no padding, no white space, no foreign alphabet, and
// unused low bits must be zero. A length of 1 modulo 4 is impossible because one character holds
// only 6 of a byte's 8 bits.
TEST(Base64url, DecodesOnlyStrictUnpaddedText) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"-_-_", "\xfb\xff\xbf"},
      {"Zg==", std::nullopt},   // padding
      {"Zm9v=", std::nullopt},  // padding where none is needed
      {"Z=g", std::nullopt},    // "=" inside
      {"Zh", std::nullopt},     // leftover bits not zero
      {"Zm9", std::nullopt},    // leftover bits not zero
      {"Z", std::nullopt},      // no length base64 can have
      {"+/+/", std::nullopt},   // the standard alphabet
      {"Zm 9v", std::nullopt},  // white space
      {"Zm9v.", std::nullopt},
      {"b3VudF9\xffZCI6", std::nullopt},  // a byte outside ASCII, found by fuzzing
  };
  for (const auto& c : cases) EXPECT_EQ(text::base64url_decode(c.text), c.decoded) << c.text;
}

TEST(Sha256, MatchesTheKnownDigests) {
  // A 32-byte digest is 256 bits. At 6 bits per character that needs 43 characters, with the last
  // character's low 2 bits unused.
  EXPECT_EQ(text::base64url_encode(crypto::sha256("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // RFC 7636 appendix B: the challenge of its example verifier.
  EXPECT_EQ(text::base64url_encode(crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The s literals keep their embedded zero bytes. A plain const char* would stop at the zero and
// make "ab\0c" and "ab\0d" look equal. The prefix and longer cases show that length is part of the
// comparison.
TEST(SameSecret, IsEqualityOfBytesAndLengths) {
  using namespace std::string_literals;
  const std::string secret = "AbCdEfGhIjKlMnOpQrStUv";
  std::string first_differs = secret, last_differs = secret;
  first_differs.front() = 'X';
  last_differs.back() = 'X';
  struct Case {
    const char* name;
    std::string given;
    std::string expected;
    bool same;
  } cases[] = {
      {"equal", secret, secret, true},
      {"both empty", "", "", true},
      {"first byte differs", first_differs, secret, false},
      {"last byte differs", last_differs, secret, false},
      {"a prefix", secret.substr(0, 21), secret, false},
      {"longer", secret + "v", secret, false},
      {"empty given", "", secret, false},
      {"bytes after a zero byte count", "ab\0c"s, "ab\0d"s, false},
      {"a zero byte matches itself", "ab\0c"s, "ab\0c"s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::same_secret(c.given, c.expected), c.same) << c.name;
}

}  // namespace
}  // namespace korvalent::platform
