#pragma once
// The account facts in an OpenAI access token, read from its claims without
// verifying the token's signature: the token has just come from OpenAI's
// token endpoint over the app's own request.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace korvalent::openai {

// The middle part of a three-part token, decoded as strict unpadded base64url
// and parsed as JSON; nothing when any step fails.
std::optional<Json> decode_jwt_payload(std::string_view token);

// The claims live under the API origin followed by "/auth" and "/profile".
// The account id is returned as found (possibly empty).
std::optional<std::string> openai_codex_account_id(std::string_view access_token, std::string_view api_origin);
// The profile's e-mail, trimmed; nothing when blank.
std::optional<std::string> openai_codex_email(std::string_view access_token, std::string_view api_origin);
// The e-mail when there is one, else "id-" and the unpadded base64url of the
// first user id claim (or "sub").
std::optional<std::string> openai_codex_profile_name(std::string_view access_token,
                                                     const std::optional<std::string>& email,
                                                     std::string_view api_origin);

}  // namespace korvalent::openai
