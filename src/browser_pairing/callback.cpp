#include "browser_pairing/callback.h"

#include "platform/crypto/signatures.h"
#include "platform/text/utf8.h"

namespace korvalent::browser_pairing {
namespace {

constexpr std::string_view kCallbackPath = "/desktop-pair/callback";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string trimmed_value(std::string_view query, std::string_view key) {
  return std::string(text::trim(query_value(query, key).value_or("")));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::decode_lossy(bytes);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (percent_decode(name) == key) return percent_decode(value);
  }
  return std::nullopt;
}

CallbackOutcome classify_callback(std::string_view target, std::string_view expected_state) {
  if (text::is_blank(expected_state)) return Rejected{"No connection attempt is waiting."};
  size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (path != kCallbackPath) return Rejected{"Not a connection callback."};
  if (!crypto::same_secret(query_value(query, "state").value_or(""), expected_state))
    return Rejected{"This didn't come from the page this app opened."};
  if (auto error = query_value(query, "error"); error && !text::is_blank(*error)) return Declined{};
  Paired answer{trimmed_value(query, "pairing_token"), trimmed_value(query, "workspace_id"),
                trimmed_value(query, "workspace_label")};
  if (answer.pairing_token.empty()) return Rejected{"The connection callback carried nothing to connect with."};
  if (answer.workspace_id.empty()) return Rejected{"The connection callback didn't say which workspace."};
  return answer;
}

}  // namespace korvalent::browser_pairing
