/*
 * Tests the helpers that decode form-encoded query strings, and the classifier that turns a
 * pairing callback's request target into an outcome, checked against the state the app is waiting
 * for: rejected with a reason, declined, or paired with token, workspace and label. The decoding
 * tables cover malformed escapes and invalid UTF-8. The classifier tables fix the order in which
 * checks apply: waiting state first, then the path, the state match, an error value, the token and
 * the workspace.
 */
#include "browser_pairing/callback.h"

#include <gtest/gtest.h>

#include "platform/text/form.h"

namespace korvalent::browser_pairing {
namespace {

// Malformed escapes are kept as they are, and invalid UTF-8 becomes U+FFFD. For example, "%%41"
// keeps the first "%" and decodes "%41" to "A", giving "%A".
TEST(PercentDecode, DecodesFormEncodingAndKeepsStrayPercents) {
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"%41", "A"},
      {"+", " "},
      {"a+b%20c", "a b c"},
      {"%C3%A9", "é"},
      {"%c3%a9", "é"},
      {"%FF", "\uFFFD"},
      {"%C3", "\uFFFD"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%g4", "%g4"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%", "a%"},
      {"%%41", "%A"},
      {"100%25", "100%"},
      {"%2B", "+"},
      {"%2541", "%41"},  // decoded once only
      {"%00", std::string(1, '\0')},
      {"\xff", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_decode(c.input), c.expected) << "input: " << c.input;
}

// Names are decoded before comparing and compared case-sensitively, with spaces significant. A
// bare name gives an empty value, and only the first "=" splits name from value.
TEST(QueryValue, FirstDecodedNameMatchWins) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"&&a=1&", "a", "1"},
      {"a", "a", ""},
      {"a=", "a", ""},
      {"a=1=2", "a", "1=2"},
      {"a=x%26y", "a", "x&y"},
      {"a+b=c", "a b", "c"},
      {"%73tate=x", "state", "x"},
      {"State=x", "state", std::nullopt},
      {"state =x", "state", std::nullopt},
      {"b=1", "a", std::nullopt},
      {"", "a", std::nullopt},
      {"a;b=1", "b", std::nullopt},  // only "&" separates
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::query_value(c.query, c.key), c.expected) << "query: " << c.query << " key: " << c.key;
}

constexpr const char* kState = "Xy9_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";  // 43 characters

std::string callback(const std::string& query) { return "/desktop-pair/callback?" + query; }

TEST(ClassifyCallback, DecidesInTheDocumentedOrder) {
  const std::string state = kState;
  ASSERT_EQ(state.size(), 43u);
  const std::string good = "state=" + state;
  std::string last_differs = state;
  // The two variants differ only at the last or only at the first character, so a match must hold
  // over the whole string.
  last_differs.back() = 'M';
  std::string first_differs = state;
  first_differs.front() = 'Z';
  const Rejected not_ours{"This didn't come from the page this app opened."};
  const Rejected nothing{"The connection callback carried nothing to connect with."};
  const Rejected no_workspace{"The connection callback didn't say which workspace."};
  const Rejected not_callback{"Not a connection callback."};

  // A blank or whitespace-only error is ignored, and so is a key spelled "Error". Token, workspace
  // and label are decoded and trimmed, tabs included, before they are checked for emptiness.
  struct Case {
    std::string target;
    CallbackOutcome expected;
  } cases[] = {
      {"/", not_callback},
      {"/favicon.ico", not_callback},
      {"/desktop-pair/callback/?" + good, not_callback},
      {"/Desktop-pair/callback?" + good, not_callback},
      {"http://127.0.0.1/desktop-pair/callback?" + good, not_callback},
      {"/desktop-pair/callback", not_ours},
      {callback("pairing_token=t&workspace_id=w"), not_ours},
      {callback("state=" + last_differs + "&pairing_token=t&workspace_id=w"), not_ours},
      {callback("state=" + first_differs + "&pairing_token=t&workspace_id=w"), not_ours},
      {callback("state=" + state.substr(0, 42) + "&pairing_token=t&workspace_id=w"), not_ours},
      {callback("state=" + state + "x&pairing_token=t&workspace_id=w"), not_ours},
      {callback("state=&pairing_token=t&workspace_id=w"), not_ours},
      // Of two state parameters the first is compared.
      {callback("state=wrong&" + good + "&pairing_token=t&workspace_id=w"), not_ours},
      {callback(good + "&state=wrong&pairing_token=t&workspace_id=w"), Paired{"t", "w", ""}},
      // A key spelled with an encoded letter still counts.
      {callback("%73tate=" + state + "&pairing_token=t&workspace_id=w"), Paired{"t", "w", ""}},
      {callback(good + "&error=access_denied"), Declined{}},
      {callback(good + "&error=access_denied&pairing_token=t&workspace_id=w&workspace_label=L"), Declined{}},
      {callback(good + "&error=+%20&pairing_token=t&workspace_id=w"), Paired{"t", "w", ""}},
      {callback(good + "&error=&pairing_token=t&workspace_id=w"), Paired{"t", "w", ""}},
      {callback(good + "&Error=denied&pairing_token=t&workspace_id=w"), Paired{"t", "w", ""}},
      {callback(good), nothing},
      {callback(good + "&pairing_token=%20%20&workspace_id=w"), nothing},
      {callback(good + "&pairing_token=t"), no_workspace},
      {callback(good + "&pairing_token=t&workspace_id=+"), no_workspace},
      {callback(good + "&pairing_token=+kpt_1+&workspace_id=%20ws_dev%09&workspace_label=+Dev+workspace+"),
       Paired{"kpt_1", "ws_dev", "Dev workspace"}},
      {callback(good + "&pairing_token=t&workspace_id=w&workspace_label=Caf%C3%A9"), Paired{"t", "w", "Café"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_callback(c.target, state), c.expected) << c.target;
}

TEST(ClassifyCallback, NothingMatchesWhenNoAttemptIsWaiting) {
  const Rejected idle{"No connection attempt is waiting."};
  // An empty or whitespace-only expected state means no attempt is waiting. Every target is then
  // rejected as idle, even a non-callback path or a state equal to that blank value.
  for (const char* expected : {"", "   ", "\t\n"}) {
    EXPECT_EQ(classify_callback(callback("state=&pairing_token=t&workspace_id=w"), expected), CallbackOutcome(idle));
    EXPECT_EQ(classify_callback(callback(std::string("state=") + expected + "&pairing_token=t&workspace_id=w"),
                                expected),
              CallbackOutcome(idle));
    EXPECT_EQ(classify_callback("/favicon.ico", expected), CallbackOutcome(idle));
  }
}

}  // namespace
}  // namespace korvalent::browser_pairing
