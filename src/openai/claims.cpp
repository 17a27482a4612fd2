/*
 * Reads account facts from the payload of a three-part token. The payload is split out,
 * base64url-decoded and parsed, then claims are looked up under keys built from the API origin.
 * member and string_member turn every wrong shape (not an object, an absent key, not a string)
 * into null, so callers can chain lookups and test once at the end. Each public function decodes
 * the token again on its own; nothing is cached between calls.
 */
#include "openai/claims.h"

#include "platform/text/base64url.h"
#include "platform/text/utf8.h"

namespace korvalent::openai {
namespace {

// The member `key` of value when value is an object and has it.
const Json* member(const Json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* string_member(const Json* object, const std::string& key) {
  // A null object passes through as null, so a missing namespaced claim object makes every lookup
  // beneath it fail quietly.
  const Json* value = object ? member(*object, key) : nullptr;
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string claim_key(std::string_view api_origin, std::string_view suffix) {
  return std::string(api_origin) + std::string(suffix);
}

}  // namespace

std::optional<Json> decode_jwt_payload(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  // Exactly two dots are required, so a token of one part or of four parts is refused. An empty
  // middle part still reaches the decoder.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto bytes = text::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return std::nullopt;
  auto payload = parse_json_strict(*bytes);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

std::optional<std::string> openai_codex_account_id(std::string_view access_token, std::string_view api_origin) {
  auto payload = decode_jwt_payload(access_token);
  if (!payload) return std::nullopt;
  const std::string* id = string_member(member(*payload, claim_key(api_origin, "/auth")), "chatgpt_account_id");
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> openai_codex_email(std::string_view access_token, std::string_view api_origin) {
  auto payload = decode_jwt_payload(access_token);
  if (!payload) return std::nullopt;
  const std::string* email = string_member(member(*payload, claim_key(api_origin, "/profile")), "email");
  // A whitespace-only e-mail counts as none, which sends the profile name to its id fallback.
  if (!email || text::is_blank(*email)) return std::nullopt;
  return std::string(text::trim(*email));
}

std::optional<std::string> openai_codex_profile_name(std::string_view access_token,
                                                     const std::optional<std::string>& email,
                                                     std::string_view api_origin) {
  // An e-mail supplied by the caller wins without the token being decoded at all.
  if (email && !text::is_blank(*email)) return std::string(text::trim(*email));
  auto payload = decode_jwt_payload(access_token);
  if (!payload) return std::nullopt;
  const Json* auth = member(*payload, claim_key(api_origin, "/auth"));
  const std::string* id = nullptr;
  // The first key holding a string wins; a key whose value is not a string is skipped like a
  // missing one.
  for (const char* key : {"chatgpt_account_user_id", "chatgpt_user_id", "user_id"}) {
    if ((id = string_member(auth, key))) break;
  }
  // The top-level subject claim answers only when none of the three auth keys held a string.
  if (!id) id = string_member(&*payload, "sub");
  if (!id) return std::nullopt;
  // Encoding the id restricts the name to base64url's letters, digits, '-' and '_', whatever
  // characters the id holds.
  return "id-" + text::base64url_encode(*id);
}

}  // namespace korvalent::openai
