/*
 * Decodes minisign public keys and signature files and verifies release data with them.
 * decode_public_key and read_signature both base64-decode a whole file, split it into lines, then
 * base64-decode the binary line whose first two bytes name the algorithm and next eight the key
 * id. check_signature verifies the Ed25519 signature over the message and then the one over the
 * trusted comment; verify_signature chains reading and checking for data in memory, hashing first
 * when the signature is prehashed.
 */
#include "desktop_update/minisign.h"

#include <cstdio>
#include <vector>

#include "platform/text/utf8.h"

namespace korvalent::desktop_update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A trailing newline adds no empty last line, since the loop stops once the text is used up:
  // "a\r\nb\n" gives ["a", "b"].
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Key ids read as minisign prints them: a little-endian number in hex.
std::string key_id_text(std::string_view id) {
  std::string out;
  char digits[3];
  // Bytes are printed last to first, so the id 01 02 03 04 05 06 07 08 shows as
  // "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(id[i]));
    out += digits;
  }
  return out;
}

}  // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view setting) {
  auto file = crypto::base64_decode(text::trim(setting));
  if (!file) return fail("failed to decode public key: it is not valid base64");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("failed to decode public key: it must be a comment line and a key line");
  auto raw = crypto::base64_decode(text::trim(lines[1]));
  if (!raw) return fail("failed to decode public key: the key line is not valid base64");
  // 2 algorithm bytes + 8 key id bytes + 32 key bytes = 42.
  if (raw->size() != 2 + kKeyIdBytes + 32) return fail("failed to decode public key: the key line has the wrong length");
  if (raw->substr(0, 2) != "Ed") return fail("failed to decode public key: unsupported signature algorithm");
  return MinisignPublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

Result<MinisignSignature> read_signature(std::string_view signature_base64, const MinisignPublicKey& key) {
  auto file = crypto::base64_decode(text::trim(signature_base64));
  if (!file)
    return fail(
        "The signature could not be decoded: it must be a valid base64 string holding the contents of the "
        "signature file.");
  auto lines = lines_of(*file);
  // Fewer than four lines fail; lines past the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail("Invalid signature file: expected a comment, a signature, a trusted comment and its signature");
  auto raw = crypto::base64_decode(text::trim(lines[1]));
  // 2 + 8 + 64 = 74 bytes: algorithm, key id, then the Ed25519 signature.
  if (!raw || raw->size() != 2 + kKeyIdBytes + 64) return fail("Invalid signature file: malformed signature line");
  auto global = crypto::base64_decode(text::trim(lines[3]));
  if (!global || global->size() != 64) return fail("Invalid signature file: malformed trusted comment signature");

  std::string algorithm = raw->substr(0, 2);
  std::string key_id = raw->substr(2, kKeyIdBytes);
  if (algorithm != "Ed" && algorithm != "ED") return fail("Invalid signature file: unsupported signature algorithm");
  // A mismatch fails before any data is hashed or verified, naming both ids in printed form.
  if (key_id != key.key_id)
    return fail("The update was signed with key " + key_id_text(key_id) + ", but this app trusts key " +
                key_id_text(key.key_id));
  return MinisignSignature{.prehashed = algorithm == "ED",
                           .signature = raw->substr(2 + kKeyIdBytes),
                           .trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size())),
                           .comment_signature = std::move(*global)};
}

Status check_signature(const MinisignSignature& signature, crypto::Bytes message, const MinisignPublicKey& key) {
  if (!crypto::ed25519_verify(signature.signature, message, key.key)) return fail("Signature verification failed");
  // The comment signature covers the 64 raw signature bytes followed by the trusted comment
  // without its prefix, so neither can be swapped alone.
  std::string signed_comment = signature.signature + signature.trusted_comment;
  if (!crypto::ed25519_verify(signature.comment_signature, crypto::bytes_of(signed_comment), key.key))
    return fail("Comment signature verification failed");
  return {};
}

Status verify_signature(crypto::Bytes data, std::string_view signature_base64, const MinisignPublicKey& key) {
  auto signature = read_signature(signature_base64, key);
  if (!signature) return fail(signature.error());
  if (!signature->prehashed) return check_signature(*signature, data, key);
  // Prehashed signatures are checked against the 64-byte BLAKE2b-512 digest rather than the data
  // itself.
  return check_signature(*signature, crypto::bytes_of(crypto::blake2b_512(data)), key);
}

}  // namespace korvalent::desktop_update
