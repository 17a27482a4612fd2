#pragma once
// The browser half of the OpenAI Codex sign-in (authorization code with PKCE
// S256): the per-flow values, the authorization address, the check of the
// browser's callback and the pages it is answered with.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_context.h"
#include "platform/result.h"

namespace korvalent::openai {

inline constexpr uint16_t kOpenAiCallbackPort = 1455;
inline constexpr const char* kOpenAiRedirectUri = "http://localhost:1455/auth/callback";

// Made fresh for every sign-in and never stored.
struct OpenAiFlowValues {
  std::string code_verifier;   // 32 random bytes, unpadded base64url (43 characters)
  std::string code_challenge;  // unpadded base64url of SHA-256 over the verifier's text
  std::string state;           // 16 random bytes, unpadded base64url (22 characters)
};
OpenAiFlowValues make_openai_flow_values();
std::string openai_code_challenge(std::string_view code_verifier);

// The sign-in origin + "/oauth/authorize" with the ten query parameters in
// order, or "Invalid OpenAI authorize URL: " and the parser's error.
[[nodiscard]] Result<std::string> openai_authorize_address(const core::OpenAiSettings& settings,
                                                           std::string_view code_challenge, std::string_view state);

// The authorization code the callback request target carries (untrimmed), or
// the message the browser is shown.
[[nodiscard]] Result<std::string> openai_callback_code(std::string_view target, std::string_view expected_state);

std::string openai_success_page();
// The message is escaped: it may carry a URL parser's words.
std::string openai_failure_page(std::string_view message);

}  // namespace korvalent::openai
