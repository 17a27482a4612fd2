#pragma once
// One OpenAI Codex sign-in from start to end: a listener on the fixed
// loopback port, the authorization page in the default browser, the first
// connection answered, the code exchanged. Blocking; nothing is kept between
// flows and nothing is logged.
#include <chrono>

#include "openai/token_exchange.h"
#include "platform/result.h"
#include "shell/build_context.h"

namespace korvalent {

struct OpenAiFlowLimits {
  // How long the browser has to come back.
  std::chrono::milliseconds wait = std::chrono::seconds(180);
  // How long the first connection may take to send its request.
  std::chrono::milliseconds read_deadline = std::chrono::seconds(5);
};

Result<OpenAiCodexOauthResult> run_openai_codex_oauth_flow(const OpenAiSettings& settings,
                                                            OpenAiFlowLimits limits = {});

}  // namespace korvalent
