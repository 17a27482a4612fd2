#include "openai/flow.h"

#include <optional>
#include <thread>

#include "openai/sign_in.h"
#include "pairing/http_reply.h"
#include "platform/loopback.h"
#include "platform/links.h"

namespace korvalent {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr size_t kRequestLimit = 8192;

// One read within the deadline; a failure to set the connection up for it
// counts as a failed read.
Result<std::string> read_callback_request(const platform::Socket& connection, std::chrono::milliseconds deadline) {
  auto request = platform::set_blocking(connection, true)
                     .and_then([&] { return platform::set_read_deadline(connection, deadline); })
                     .and_then([&] { return platform::read_once(connection, kRequestLimit); });
  if (!request) return fail("Failed to read OAuth callback request: " + request.error());
  return request;
}

}  // namespace

Result<OpenAiCodexOauthResult> run_openai_codex_oauth_flow(const OpenAiSettings& settings, OpenAiFlowLimits limits) {
  const OpenAiFlowValues values = make_openai_flow_values();

  // A second sign-in while one waits cannot bind the port and ends here.
  auto bound = platform::listen_loopback(kOpenAiCallbackPort);
  if (!bound) return fail("Failed to bind OpenAI OAuth callback on localhost:1455: " + bound.error());
  const platform::Socket listener = std::move(*bound);
  if (auto configured = platform::set_blocking(listener, false); !configured)
    return fail("Failed to configure OpenAI OAuth callback listener: " + configured.error());

  auto address = openai_authorize_address(settings, values.code_challenge, values.state);
  if (!address) return fail(address.error());
  if (auto opened = open_external(*address); !opened) return fail(opened.error());

  // The first connection decides the flow.
  const auto started = std::chrono::steady_clock::now();
  std::optional<platform::Socket> connection;
  while (!connection) {
    if (std::chrono::steady_clock::now() - started >= limits.wait)
      return fail("Timed out waiting for the ChatGPT OAuth callback.");
    auto accepted = platform::accept_waiting(listener);
    if (!accepted) return fail("OpenAI OAuth callback listener failed: " + accepted.error());
    if (*accepted)
      connection = std::move(*accepted);
    else
      std::this_thread::sleep_for(kPollInterval);
  }

  auto request = read_callback_request(*connection, limits.read_deadline);
  if (!request) return fail(request.error());
  auto code = openai_callback_code(request_target(*request), values.state);
  // The browser's page is told the outcome before the exchange; a failed
  // write changes nothing.
  if (code)
    (void)write_http_response(connection->fd(), "HTTP/1.1 200 OK", openai_success_page());
  else
    (void)write_http_response(connection->fd(), "HTTP/1.1 400 Bad Request", openai_failure_page(code.error()));
  connection->close();
  if (!code) return fail(code.error());
  return exchange_openai_codex_code(*code, values.code_verifier, settings);
}

}  // namespace korvalent
