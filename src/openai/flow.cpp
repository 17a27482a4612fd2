#include "openai/flow.h"

#include <optional>

#include "openai/sign_in.h"
#include "platform/callback_server.h"

namespace korvalent::openai {
namespace {

using platform::CallbackStep;

constexpr size_t kRequestLimit = 8192;

std::string could_not_serve(const platform::CallbackFailure& failure) {
  switch (failure.step) {
    case CallbackStep::Listen:
      // A second sign-in while one waits cannot bind the port and ends here.
      return "Failed to bind OpenAI OAuth callback on localhost:1455: " + failure.text;
    case CallbackStep::ResolvePort:
    case CallbackStep::Configure:
      return "Failed to configure OpenAI OAuth callback listener: " + failure.text;
    case CallbackStep::Address:
    case CallbackStep::Browser:
      return failure.text;
    case CallbackStep::Accept:
      return "OpenAI OAuth callback listener failed: " + failure.text;
  }
  return failure.text;
}

}  // namespace

Result<OpenAiCodexOauthResult> run_openai_codex_oauth_flow(const shell::OpenAiSettings& settings,
                                                           OpenAiFlowLimits limits) {
  const OpenAiFlowValues values = make_openai_flow_values();
  // The first request read decides the flow.
  std::optional<Result<std::string>> code;
  auto served = platform::serve_callback({
      .port = kOpenAiCallbackPort,
      .browser_address =
          [&](uint16_t) { return openai_authorize_address(settings, values.code_challenge, values.state); },
      .answer =
          [&](std::string_view target) -> platform::CallbackAnswer {
            code = openai_callback_code(target, values.state);
            // The browser's page is told the outcome before the exchange.
            if (*code) return {.status_line = "HTTP/1.1 200 OK", .page = openai_success_page()};
            return {.status_line = "HTTP/1.1 400 Bad Request", .page = openai_failure_page(code->error())};
          },
      .wait = limits.wait,
      .first_byte = limits.first_byte,
      .read_deadline = limits.read_deadline,
      .request_limit = kRequestLimit,
  });
  if (!served) return fail(could_not_serve(served.error()));
  if (!code) return fail("Timed out waiting for the ChatGPT OAuth callback.");
  if (!*code) return fail(code->error());
  return exchange_openai_codex_code(**code, values.code_verifier, settings);
}

}  // namespace korvalent::openai
