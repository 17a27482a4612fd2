#pragma once
// Release signing as a release maker does it, with the real `minisign` tool:
// a throw-away key pair without a password, and signatures in the form a
// release manifest carries them (base64 of the signature file).
#include <filesystem>
#include <string>

namespace korvalent::testing {

std::string base64_encode(const std::string& bytes);

class MinisignKeyPair {
 public:
  // Makes a new key pair in dir (created if missing).
  explicit MinisignKeyPair(std::filesystem::path dir);

  std::filesystem::path public_key_file() const { return dir_ / "minisign.pub"; }
  std::filesystem::path secret_key_file() const { return dir_ / "minisign.key"; }
  // The update public key as the build setting and DESKTOP_UPDATER_PUBLIC_KEY take it.
  std::string public_key_setting() const;
  // The key id as 16 upper-case hex digits.
  std::string key_id() const;
  // Signs file (pre-hashed, or legacy) with a trusted comment; base64 of the signature file.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace korvalent::testing
