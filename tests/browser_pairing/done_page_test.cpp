/*
 * Checks that pair_done_html produces exactly the page expected_page spells out: the title in both
 * the head and the heading, the body once, and both escaped.
 */
#include "browser_pairing/done_page.h"

#include <gtest/gtest.h>

#include "expected_reply.h"

namespace korvalent::browser_pairing {
namespace {

TEST(PairDoneHtml, PutsTheTitleTwiceAndTheBodyOnceEscaped) {
  EXPECT_EQ(pair_done_html("Not connected", "This didn't come from the page this app opened."),
            testing::expected_page("Not connected", "This didn't come from the page this app opened."));
  // Angle brackets and the ampersand come out as entities, so markup in either argument is shown
  // as text and never parsed as an element.
  EXPECT_EQ(pair_done_html("<b>", "a & b"), testing::expected_page("&lt;b&gt;", "a &amp; b"));
}

}  // namespace
}  // namespace korvalent::browser_pairing
