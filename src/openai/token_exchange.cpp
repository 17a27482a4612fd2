/*
 * Trades an authorization code for tokens and turns the token endpoint's answer into an
 * OpenAiCodexOauthResult. exchange_openai_codex_code posts the form, maps transport failures to
 * messages, and hands the status and body to read_openai_token_response. That function checks the
 * status and parses strictly, then requires an access token, a refresh token, a positive
 * expires_in and an account id from the access token's claims. It derives the e-mail, the profile
 * name and an absolute expiry in Unix milliseconds. to_json gives the result the shape the page
 * command answers with, writing an absent e-mail or profile name as JSON null.
 */
#include "openai/token_exchange.h"

#include <chrono>
#include <limits>

#include "openai/claims.h"
#include "openai/sign_in.h"
#include "platform/net/http.h"
#include "platform/net/url.h"
#include "platform/text/form.h"
#include "platform/text/utf8.h"

namespace korvalent::openai {
namespace {

// A JSON string member that is not blank, trimmed.
std::optional<std::string> trimmed_token(const Json& body, const char* key) {
  // A whitespace-only string counts as missing, and the trimmed value is the one kept.
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  std::string_view value = text::trim(found->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// A JSON integer above 0 that fits a signed 64-bit integer; a number with a
// fraction, or written as one, is not an integer.
std::optional<int64_t> positive_seconds(const Json& body) {
  auto found = body.find("expires_in");
  if (found == body.end()) return std::nullopt;
  // A non-negative integer may be held as unsigned, so that case is checked against the signed
  // maximum first; 18446744073709551615 is refused rather than turned negative.
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value == 0 || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  // Zero or a negative integer, a float such as 3600.0, a string and a boolean all fall through to
  // none.
  if (found->is_number_integer() && found->get<int64_t>() > 0) return found->get<int64_t>();
  return std::nullopt;
}

// now + seconds × 1000, held at the largest time there is rather than
// wrapping round into the past.
int64_t expiry(int64_t now_ms, int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Both tests run before any multiplication that could overflow. The first keeps seconds × 1000
  // in range and the second keeps the sum in range. With now_ms 5,000 and 3,600 seconds the result
  // is 3,605,000.
  if (seconds > kMax / 1000 || now_ms > kMax - seconds * 1000) return kMax;
  return now_ms + seconds * 1000;
}

}  // namespace

Json to_json(const OpenAiCodexOauthResult& result) {
  auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json json = Json::object();
  json["access_token"] = result.access_token;
  json["refresh_token"] = result.refresh_token;
  // The expiry is in Unix milliseconds, as computed by expiry().
  json["expires_at"] = result.expires_at;
  json["account_id"] = result.account_id;
  json["email"] = text_or_null(result.email);
  json["profile_name"] = text_or_null(result.profile_name);
  return json;
}

int64_t unix_millis_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 rather than a negative time.
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

Result<OpenAiCodexOauthResult> read_openai_token_response(long status, std::string_view body,
                                                           std::string_view api_origin, int64_t now_ms) {
  // Any status outside 2xx fails, with the trimmed body appended when there is one: status 400
  // with body " bad code " gives "...status 400: bad code".
  if (status < 200 || status > 299) {
    std::string_view detail = text::trim(body);
    std::string failed = "OpenAI token exchange failed with status " + std::to_string(status);
    return fail(detail.empty() ? failed + "." : failed + ": " + std::string(detail));
  }
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail("Invalid OpenAI token response: " + parsed.error());
  // Members of anything but an object are missing.
  const Json document = parsed->is_object() ? std::move(*parsed) : Json::object();

  OpenAiCodexOauthResult result;
  auto access = trimmed_token(document, "access_token");
  if (!access) return fail("OpenAI token response did not include access_token.");
  auto refresh = trimmed_token(document, "refresh_token");
  if (!refresh) return fail("OpenAI token response did not include refresh_token.");
  auto seconds = positive_seconds(document);
  if (!seconds) return fail("OpenAI token response did not include a valid expires_in.");
  // The account id is read from the trimmed access token. Its absence fails the whole exchange,
  // while the e-mail and profile name may be missing.
  auto account = openai_codex_account_id(*access, api_origin);
  if (!account) return fail("Failed to extract ChatGPT account id from OAuth token.");

  result.email = openai_codex_email(*access, api_origin);
  // The profile name comes after the e-mail because it prefers the e-mail when there is one.
  result.profile_name = openai_codex_profile_name(*access, result.email, api_origin);
  result.account_id = std::move(*account);
  result.access_token = std::move(*access);
  result.refresh_token = std::move(*refresh);
  result.expires_at = expiry(now_ms, *seconds);
  return result;
}

Result<OpenAiCodexOauthResult> exchange_openai_codex_code(const std::string& code, const std::string& verifier,
                                                          const core::OpenAiSettings& settings) {
  net::Request request;
  request.method = "POST";
  // The token endpoint follows the same sign-in origin as the authorization page.
  request.url = settings.sign_in_origin + "/oauth/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The redirect_uri must equal the one in the authorization address, so both use
  // kOpenAiRedirectUri.
  request.body = text::form_urlencode_pairs({{"grant_type", "authorization_code"},
                                                 {"client_id", settings.client_id},
                                                 {"code", code},
                                                 {"code_verifier", verifier},
                                                 {"redirect_uri", kOpenAiRedirectUri}});
  // Plain http only where the build itself names a plain-http sign-in origin
  // (the devserver's stand-in); an https one never falls back.
  request.allow_plain_http = settings.sign_in_origin.rfind("http://", 0) == 0;
  auto response = net::send(request);
  // A failure while reading the body gets its own wording; every other transport failure gets the
  // generic one.
  if (!response && response.error().at == net::FailedAt::Body)
    return fail("Failed to read OpenAI token response: " + response.error().text);
  if (!response) return fail("OpenAI token exchange failed: " + response.error().text);
  // The body arrives whole with the response; read as text, bad bytes replaced.
  return read_openai_token_response(response->status, text::decode_lossy(response->body), settings.api_origin,
                                    unix_millis_now());
}

}  // namespace korvalent::openai
