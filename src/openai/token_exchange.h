#pragma once
// The second half of the OpenAI sign-in: the authorization code exchanged at
// OpenAI's token endpoint for tokens, and the account facts read from them.
// Nothing of it is stored or logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::openai {

struct OpenAiCodexOauthResult {
  std::string access_token;   // trimmed
  std::string refresh_token;  // trimmed
  int64_t expires_at = 0;     // milliseconds since the Unix epoch
  std::string account_id;     // as found in the claim, possibly empty
  std::optional<std::string> email;
  std::optional<std::string> profile_name;
  bool operator==(const OpenAiCodexOauthResult&) const = default;
};

// The page's record: exactly the six keys, in order; absent texts are null.
Json to_json(const OpenAiCodexOauthResult& result);

// The wall clock in milliseconds since the Unix epoch, rounded down; a clock
// before the epoch counts as 0.
int64_t unix_millis_now();

// The checks of a token endpoint answer, in their order: the status, the body
// as JSON, the two tokens, "expires_in", the account id. `now_ms` is the
// moment the expiry counts from.
[[nodiscard]] Result<OpenAiCodexOauthResult> read_openai_token_response(long status, std::string_view body,
                                                                        std::string_view api_origin, int64_t now_ms);

// POSTs the authorization code with its verifier to the sign-in origin's
// "/oauth/token" and reads the answer. Blocking, without a time limit of its own.
[[nodiscard]] Result<OpenAiCodexOauthResult> exchange_openai_codex_code(const std::string& code,
                                                                        const std::string& verifier,
                                                                        const core::OpenAiSettings& settings);

}  // namespace korvalent::openai
