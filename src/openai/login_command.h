#pragma once
// The page command that links an OpenAI account.
#include <functional>

#include "core/app.h"
#include "openai/token_exchange.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::openai {

// Runs the sign-in with the build's OpenAI settings on the calling (task
// pool) thread and answers the OpenAiCodexOauthResult as JSON.
[[nodiscard]] Result<Json> openai_codex_oauth_login(const core::AppHandle& app);

// Runs one sign-in task; a task that throws instead of answering becomes
// "OpenAI Codex OAuth task failed: " and what it threw.
[[nodiscard]] Result<Json> run_openai_codex_oauth_task(const std::function<Result<OpenAiCodexOauthResult>()>& task);

}  // namespace korvalent::openai
