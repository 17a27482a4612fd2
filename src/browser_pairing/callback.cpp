/*
 * Sorts a browser's request target into Rejected, Declined or Paired for the pairing attempt
 * waiting. The checks run in order: an attempt must be waiting, then the path, then the state,
 * then an error field, then the required fields.
 */
#include "browser_pairing/callback.h"

#include "platform/crypto/signatures.h"
#include "platform/text/form.h"
#include "platform/text/utf8.h"

namespace korvalent::browser_pairing {
namespace {

constexpr std::string_view kCallbackPath = "/desktop-pair/callback";

std::string trimmed_value(std::string_view query, std::string_view key) {
  return std::string(text::trim(text::query_value(query, key).value_or("")));
}

}  // namespace

CallbackOutcome classify_callback(std::string_view target, std::string_view expected_state) {
  if (text::is_blank(expected_state)) return Rejected{"No connection attempt is waiting."};
  size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  // Without '?', the path is the whole target and the query is empty.
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (path != kCallbackPath) return Rejected{"Not a connection callback."};
  // The state must match this attempt's before any other field is read.
  if (!crypto::same_secret(text::query_value(query, "state").value_or(""), expected_state))
    return Rejected{"This didn't come from the page this app opened."};
  // An error is honoured only after the state matched; a blank one is ignored.
  if (auto error = text::query_value(query, "error"); error && !text::is_blank(*error)) return Declined{};
  // Values are trimmed, so a token of spaces counts as empty. The label may be empty.
  Paired answer{trimmed_value(query, "pairing_token"), trimmed_value(query, "workspace_id"),
                trimmed_value(query, "workspace_label")};
  if (answer.pairing_token.empty()) return Rejected{"The connection callback carried nothing to connect with."};
  if (answer.workspace_id.empty()) return Rejected{"The connection callback didn't say which workspace."};
  return answer;
}

}  // namespace korvalent::browser_pairing
