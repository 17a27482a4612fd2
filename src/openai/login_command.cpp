/*
 * Wraps the blocking sign-in as a page command. The flow runs inside run_openai_codex_oauth_task,
 * which turns a result into JSON and turns any exception into an ordinary failure, so nothing is
 * thrown to the caller.
 */
#include "openai/login_command.h"

#include <exception>

#include "openai/flow.h"

namespace korvalent::openai {

Result<Json> run_openai_codex_oauth_task(const std::function<Result<OpenAiCodexOauthResult>()>& task) {
  try {
    auto result = task();
    if (!result) return fail(result.error());
    return to_json(*result);
  } catch (const std::exception& e) {
    return fail(std::string("OpenAI Codex OAuth task failed: ") + e.what());
  } catch (...) {
    return fail("OpenAI Codex OAuth task failed: unknown error");
  }
}

Result<Json> openai_codex_oauth_login(const core::AppHandle& app) {
  // The init-capture copies the OpenAI settings into the lambda, so the task holds no reference
  // into the app handle.
  return run_openai_codex_oauth_task([settings = app->build.openai] { return run_openai_codex_oauth_flow(settings); });
}

}  // namespace korvalent::openai
