/*
 * Supplies the browser half of a PKCE sign-in: fresh per-flow secrets, the authorization address
 * built from the build's settings, the check of the request the browser sends back, and the two
 * reply pages. make_openai_flow_values must run first. Its challenge goes into the address, and
 * its state must come back unchanged for openai_callback_code to accept the callback. The verifier
 * is kept for the token exchange.
 */
#include "openai/sign_in.h"

#include "browser_pairing/reply_page.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/signatures.h"
#include "platform/net/url.h"
#include "platform/text/base64url.h"
#include "platform/text/form.h"
#include "platform/text/utf8.h"

namespace korvalent::openai {
namespace {

constexpr std::string_view kSignInCallbackPath = "/auth/callback";
constexpr std::string_view kSuccessMessage =
    "OpenAI connection completed. This links provider capability to Korvalent while your Korvalent account remains "
    "separate. You can close this window and return to the app.";

// Both pages share everything but their heading and paragraph colour.
std::string openai_page(std::string_view heading, std::string_view paragraph_colour, std::string_view message) {
  // Only the paragraph colour varies; the page helper receives the whole stylesheet as one string.
  const std::string style =
      "html{color-scheme:dark}body{margin:0;min-height:100vh;display:flex;align-items:center;"
      "justify-content:center;padding:24px;background:#09090b;color:#fafafa;font-family:ui-sans-serif,system-ui,"
      "-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif;text-align:center}main{max-width:560px}"
      "h1{margin:0 0 10px;font-size:28px;line-height:1.15;font-weight:650}p{margin:0;line-height:1.7;color:" +
      std::string(paragraph_colour) + ";font-size:15px}";
  return browser_pairing::reply_page({.title = heading, .message = message, .style = style});
}

}  // namespace

std::string openai_code_challenge(std::string_view code_verifier) {
  // The digest covers the verifier's base64url text rather than the random bytes behind it. Its 32
  // bytes are encoded without padding as 43 characters.
  return text::base64url_encode(crypto::sha256(code_verifier));
}

OpenAiFlowValues make_openai_flow_values() {
  OpenAiFlowValues values;
  values.code_verifier = crypto::random_base64url(32);
  values.code_challenge = openai_code_challenge(values.code_verifier);
  values.state = crypto::random_base64url(16);
  return values;
}

Result<std::string> openai_authorize_address(const core::OpenAiSettings& settings, std::string_view code_challenge,
                                             std::string_view state) {
  std::string base = settings.sign_in_origin + "/oauth/authorize";
  // Only the base address is checked here; the parameter values go to append_query as given.
  if (auto parsed = net::check_absolute_url(base); !parsed)
    return fail("Invalid OpenAI authorize URL: " + parsed.error());
  return net::append_query(base, {{"response_type", "code"},
                                       {"client_id", settings.client_id},
                                       {"redirect_uri", kOpenAiRedirectUri},
                                       {"scope", "openid profile email offline_access"},
                                       {"code_challenge", code_challenge},
                                       {"code_challenge_method", "S256"},
                                       {"state", state},
                                       {"id_token_add_organizations", "true"},
                                       {"codex_cli_simplified_flow", "true"},
                                       {"originator", "korvalent"}});
}

Result<std::string> openai_callback_code(std::string_view target, std::string_view expected_state) {
  // A request target carries only a path and a query, so a fixed origin is prefixed for the parser
  // to read it, as in "/auth/callback?code=x&state=y".
  auto url = net::url_path_and_query("http://localhost" + std::string(target));
  if (!url) return fail("Invalid OAuth callback URL: " + url.error());
  // The path must match exactly, so a trailing slash or an extra segment is refused.
  if (url->path != kSignInCallbackPath) return fail("Unexpected OAuth callback path.");
  auto state = text::query_value(url->query, "state");
  // The state is compared with same_secret rather than ==. A missing state and a wrong one give
  // the same message.
  if (!state || !crypto::same_secret(*state, expected_state)) return fail("OAuth state mismatch.");
  // An "error" from OpenAI comes without a code and ends here.
  std::string code = text::query_value(url->query, "code").value_or("");
  // A code of spaces only counts as missing, but a non-blank code is returned untrimmed.
  if (text::is_blank(code)) return fail("OAuth callback did not include an authorization code.");
  return code;
}

std::string openai_success_page() { return openai_page("Authentication successful", "#a1a1aa", kSuccessMessage); }

std::string openai_failure_page(std::string_view message) {
  return openai_page("Authentication failed", "#fca5a5", message);
}

}  // namespace korvalent::openai
