/*
 * Checks that pairing_address appends /desktop/pair and a form-encoded callback, state and name to
 * an origin by plain text joining. When the origin does not parse as a URL it fails with the URL
 * parser's message.
 */
#include "browser_pairing/pair_address.h"

#include <gtest/gtest.h>

namespace korvalent::browser_pairing {
namespace {

TEST(PairingAddress, AppendsCallbackStateAndNameInOrder) {
  // The state passes through unchanged, while the name's apostrophe becomes %27 and its spaces
  // become +.
  auto address = pairing_address("http://127.0.0.1:8787", 53124, "Ab-_9", "Ana's Mac Pro");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address,
            "http://127.0.0.1:8787/desktop/pair?callback=http%3A%2F%2F127.0.0.1%3A53124%2Fdesktop-pair%2Fcallback"
            "&state=Ab-_9&name=Ana%27s+Mac+Pro");
}

TEST(PairingAddress, JoinsAnyQueryTheOriginAlreadyHas) {
  // The path lands inside the existing query, as plain text joining makes it.
  auto address = pairing_address("https://app.example.test?tenant=a", 80, "s", "n");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address,
            "https://app.example.test?tenant=a/desktop/pair&callback=http%3A%2F%2F127.0.0.1%3A80%2Fdesktop-pair%2F"
            "callback&state=s&name=n");
}

TEST(PairingAddress, AnOriginThatIsNoUrlGivesTheParserText) {
  // An empty origin, one with no scheme, one with a space in the host and one with a port above
  // 65535 must each fail with some non-empty message.
  for (const char* origin : {"", "app.example.test", "http://exa mple.test", "http://example.test:99999"}) {
    auto address = pairing_address(origin, 80, "s", "n");
    ASSERT_FALSE(address) << origin;
    EXPECT_FALSE(address.error().empty()) << origin;
  }
  EXPECT_EQ(pairing_address("http://exa mple.test", 80, "s", "n").error(), "Bad hostname");
}

}  // namespace
}  // namespace korvalent::browser_pairing
