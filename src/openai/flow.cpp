/*
 * Runs one sign-in by describing a loopback callback server and handing it to net::serve_callback,
 * which is given browser_address for the authorization page and calls `answer` on the request it
 * reads. The answer lambda writes the callback's outcome into the caller's `code` slot. Once
 * serving ends, run_openai_codex_oauth_flow inspects that slot to tell a timeout (still empty)
 * from a rejected callback (an error) and from a code to exchange. The server's lambdas hold
 * references to settings, values and code, so all three must outlive the serve call.
 */
#include "openai/flow.h"

namespace korvalent::openai {
namespace {

using net::CallbackStep;

constexpr size_t kSignInRequestLimit = 8192;
constexpr auto kSignInPollInterval = std::chrono::milliseconds(100);

// Turns a serving failure into the sentence returned to the page. Address and Browser failures
// pass the callback server's own text through unchanged.
std::string sign_in_could_not_serve(const net::CallbackFailure& failure) {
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
  // Reached only for a step value outside the enumerators listed above.
  return failure.text;
}

}  // namespace

net::CallbackServer openai_callback_server(const core::OpenAiSettings& settings, const OpenAiFlowValues& values,
                                                const OpenAiFlowLimits& limits,
                                                std::optional<Result<std::string>>& code) {
  return {
      .port = kOpenAiCallbackPort,
      // The redirect names "localhost", which a browser may resolve to either.
      .ipv6_loopback_too = true,
      .browser_address =
          [&settings, &values](uint16_t) {
            return openai_authorize_address(settings, values.code_challenge, values.state);
          },
      .answer =
          [&values, &code](std::string_view target) -> net::CallbackAnswer {
            code = openai_callback_code(target, values.state);
            // The browser's page is told the outcome before the exchange.
            if (*code) return {.status_line = "HTTP/1.1 200 OK", .page = openai_success_page()};
            // The failure page shows the same error text that the flow then returns.
            return {.status_line = "HTTP/1.1 400 Bad Request", .page = openai_failure_page(code->error())};
          },
      .wait = limits.wait,
      .poll_interval = kSignInPollInterval,
      .first_byte = limits.first_byte,
      .read_deadline = limits.read_deadline,
      .request_limit = kSignInRequestLimit,
  };
}

Result<OpenAiCodexOauthResult> run_openai_codex_oauth_flow(const core::OpenAiSettings& settings,
                                                           OpenAiFlowLimits limits) {
  const OpenAiFlowValues values = make_openai_flow_values();
  // The first request read decides the flow.
  std::optional<Result<std::string>> code;
  auto served = net::serve_callback(openai_callback_server(settings, values, limits, code));
  if (!served) return fail(sign_in_could_not_serve(served.error()));
  // Serving ended without any request being answered, so the wait elapsed.
  if (!code) return fail("Timed out waiting for the ChatGPT OAuth callback.");
  if (!*code) return fail(code->error());
  // The first dereference opens the optional and the second the Result, giving the code string.
  // The verifier from the same values must accompany it.
  return exchange_openai_codex_code(**code, values.code_verifier, settings);
}

}  // namespace korvalent::openai
