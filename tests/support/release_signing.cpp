/*
 * Drives the minisign tool to make a throw-away key pair and signatures, and encodes files as
 * standard base64 with = padding. The constructor must finish before key_id, public_key_setting or
 * sign, which read the key files it writes into dir_.
 */
#include "support/release_signing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os/process.h"
#include "support/environment.h"

namespace korvalent::testing {
namespace {

void run_minisign(const std::vector<std::string>& args) {
  // Standard input is discarded and both outputs captured, so a failing run shows them in the
  // assertion message.
  auto ran = os::run({"minisign", args, {}, os::Stdio::Discard, os::Stdio::Capture,
                           os::Stdio::Capture});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->out << ran->err;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes are packed into 24 bits and emitted as four 6-bit symbols, with = for each
    // missing byte: "Ma" gives 0x4D6100, symbols 19, 22 and 4, so "TWE=".
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

MinisignKeyPair::MinisignKeyPair(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  run_minisign({"-G", "-W", "-f", "-p", public_key_file().string(), "-s", secret_key_file().string()});
}

std::string MinisignKeyPair::public_key_setting() const { return base64_encode(slurp(public_key_file())); }

std::string MinisignKeyPair::key_id() const {
  // The id is the 16 characters just before the first newline, so the first line must be at least
  // that long.
  auto text = slurp(public_key_file());
  // minisign pads the id in its comment with spaces, not zeros.
  auto id = text.substr(text.find('\n') - 16, 16);
  std::replace(id.begin(), id.end(), ' ', '0');
  return id;
}

std::string MinisignKeyPair::sign(const std::filesystem::path& file, bool legacy) const {
  // Legacy and pre-hashed signatures of one file go to different names in dir_, so both can exist
  // side by side.
  auto signature = dir_ / (file.filename().string() + (legacy ? ".legacy.minisig" : ".minisig"));
  std::vector<std::string> args = {"-S", "-s", secret_key_file().string(), "-m", file.string(), "-x",
                                   signature.string(), "-t", "Korvalent release " + file.filename().string()};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return base64_encode(slurp(signature));
}

}  // namespace korvalent::testing
