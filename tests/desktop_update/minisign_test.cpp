/*
 * Checks minisign verification against signatures made by the real minisign tool through a test
 * key pair, then checks that public-key decoding accepts only a two-line key file. The fixture
 * writes the archive to a temp folder in SetUp, so every test can sign that file and verify the
 * same bytes held in memory. Failures are matched by exact error text, so any change to those
 * messages has to be made in these tables too.
 */
#include "desktop_update/minisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "support/environment.h"
#include "support/release_signing.h"

namespace korvalent::desktop_update {
namespace {

using testing::MinisignKeyPair;

// Copies the text's bytes unchanged, because verify_signature takes the signed data as a byte
// vector.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct MinisignFixture : ::testing::Test {
  testing::TempDir temp;
  MinisignKeyPair keys{temp.path() / "release"};
  std::string archive = "a release archive\n" + std::string(70000, '\x5a');
  std::filesystem::path file = temp.path() / "Korvalent.app.tar.gz";

  // The file has to exist before any test signs it; the ASSERT stops the test at once if the write
  // fails.
  void SetUp() override { ASSERT_TRUE(os::write_file(file, archive)); }
  MinisignPublicKey key() {
    auto decoded = decode_public_key(keys.public_key_setting());
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in void functions; on
    // failure an empty key is returned, so the verification that follows fails as well.
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    return decoded.value_or(MinisignPublicKey{});
  }
};

TEST_F(MinisignFixture, SignaturesOfTheMinisignToolVerifyInBothAlgorithms) {
  // false gives the pre-hashed signature and true the legacy one, matching the labels printed on
  // failure.
  for (bool legacy : {false, true}) {
    auto signature = keys.sign(file, legacy);
    auto verified = verify_signature(bytes(archive), signature, key());
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "pre-hashed: ") << (verified ? "" : verified.error());
  }
}

TEST_F(MinisignFixture, AnythingTamperedFails) {
  MinisignKeyPair other(temp.path() / "other");
  const std::string signature = keys.sign(file, false);
  const std::string legacy = keys.sign(file, true);
  // keys.sign returns base64 of the signature file; decoding it gives the file's text, so single
  // lines can be edited and then re-encoded.
  auto signature_file = *crypto::base64_decode(signature);
  auto base64 = [](const std::string& text) { return testing::base64_encode(text); };

  std::string comment_changed = signature_file;
  // 18 is the length of the newline plus "trusted comment: ", so "not " lands right before the
  // comment text and the comment's signature no longer matches it.
  comment_changed.insert(comment_changed.find("\ntrusted comment: ") + 18, "not ");
  // The untrusted comment is not signed: changing it changes nothing.
  std::string untrusted_changed = signature_file;
  // 19 is the length of "untrusted comment: ", so "edited " goes at the start of that comment's
  // text.
  untrusted_changed.insert(untrusted_changed.find("untrusted comment: ") + 19, "edited ");
  EXPECT_TRUE(verify_signature(bytes(archive), base64(untrusted_changed), key()));

  std::string tampered = archive;
  // Flips the lowest bit of the middle byte; a one-bit change still has to fail verification.
  tampered[tampered.size() / 2] ^= 1;

  // The other key's bytes under this key's id: the key id matches, the key does not.
  auto mine = key();
  auto theirs = decode_public_key(other.public_key_setting()).value();
  MinisignPublicKey impostor{mine.key_id, theirs.key};

  struct Case {
    const char* what;
    std::string data, signature;
    MinisignPublicKey key;
    std::string error;
  } cases[] = {
      {"tampered archive", tampered, signature, mine, "Signature verification failed"},
      {"tampered archive, legacy", tampered, legacy, mine, "Signature verification failed"},
      {"truncated archive", archive.substr(0, 1000), signature, mine, "Signature verification failed"},
      {"tampered trusted comment", archive, base64(comment_changed), mine, "Comment signature verification failed"},
      {"wrong key", archive, signature, impostor, "Signature verification failed"},
      {"wrong key id", archive, other.sign(file, false), mine,
       "The update was signed with key " + other.key_id() + ", but this app trusts key " + keys.key_id()},
      {"bad base64", archive, "not base64!", mine,
       "The signature could not be decoded: it must be a valid base64 string holding the contents of the "
       "signature file."},
      {"raw signature file instead of its base64", archive, signature_file, mine,
       "The signature could not be decoded: it must be a valid base64 string holding the contents of the "
       "signature file."},
      {"three lines", archive, base64(signature_file.substr(0, signature_file.rfind('\n', signature_file.size() - 2))),
       mine, "Invalid signature file: expected a comment, a signature, a trusted comment and its signature"},
      {"empty", archive, "", mine,
       "Invalid signature file: expected a comment, a signature, a trusted comment and its signature"},
  };
  // Each case has to fail and give exactly its error text; the case label names it in the failure
  // output.
  for (const auto& c : cases) {
    auto verified = verify_signature(bytes(c.data), c.signature, c.key);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

TEST(MinisignPublicKey, DecodesOnlyTheTwoLineKeyFile) {
  auto b64 = testing::base64_encode;
  // A key line decodes to 42 bytes: a two-letter algorithm tag, an 8-byte key id and a 32-byte
  // key.
  const std::string key_line = b64("Ed" + std::string(8, 'i') + std::string(32, 'k'));
  // Leading spaces and a trailing newline around the setting are accepted.
  auto good = decode_public_key("  " + b64("untrusted comment: minisign public key\n" + key_line + "\n") + "\n");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->key_id, std::string(8, 'i'));
  EXPECT_EQ(good->key, std::string(32, 'k'));
  // Each case breaks one layer: the outer base64, the line count, the key line's base64, its
  // length (41 bytes here), and finally the tag on an otherwise correct 42-byte line.
  struct Case {
    std::string setting, error;
  } cases[] = {
      {"%%%", "failed to decode public key: it is not valid base64"},
      {key_line, "failed to decode public key: it must be a comment line and a key line"},
      {b64("untrusted comment: x\n"), "failed to decode public key: it must be a comment line and a key line"},
      {b64("untrusted comment: x\n!!\n"), "failed to decode public key: the key line is not valid base64"},
      {b64("untrusted comment: x\n" + b64("Ed" + std::string(39, 'k')) + "\n"),
       "failed to decode public key: the key line has the wrong length"},
      {b64("untrusted comment: x\n" + b64("XX" + std::string(40, 'k')) + "\n"),
       "failed to decode public key: unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_public_key(c.setting);
    ASSERT_FALSE(decoded) << c.setting;
    EXPECT_EQ(decoded.error(), c.error) << c.setting;
  }
}

}  // namespace
}  // namespace korvalent::desktop_update
