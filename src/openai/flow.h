#pragma once
// One OpenAI Codex sign-in from start to end: a listener on the fixed
// loopback port, the authorization page in the default browser, the first
// request read answered, the code exchanged. Blocking; nothing is kept between
// flows and nothing is logged.
#include <chrono>
#include <optional>
#include <string>

#include "core/build_context.h"
#include "openai/sign_in.h"
#include "openai/token_exchange.h"
#include "platform/net/callback_server.h"
#include "platform/result.h"

namespace korvalent::openai {

struct OpenAiFlowLimits {
  // How long the browser has to come back.
  std::chrono::milliseconds wait = std::chrono::seconds(180);
  // How long a connection may stay silent before it is dropped, so an idle
  // one (a browser's preconnect, a port scan) cannot end the sign-in.
  std::chrono::milliseconds first_byte = std::chrono::milliseconds(500);
  // How long one connection may take to send its request once it has begun.
  std::chrono::milliseconds read_deadline = std::chrono::seconds(5);
};

// The loopback server one sign-in runs with `values`: the first request read
// is decided into `code` (an authorization code, or the message the browser
// was shown), which must outlive the server.
net::CallbackServer openai_callback_server(const core::OpenAiSettings& settings, const OpenAiFlowValues& values,
                                                const OpenAiFlowLimits& limits,
                                                std::optional<Result<std::string>>& code);

[[nodiscard]] Result<OpenAiCodexOauthResult> run_openai_codex_oauth_flow(const core::OpenAiSettings& settings,
                                                                         OpenAiFlowLimits limits = {});

}  // namespace korvalent::openai
