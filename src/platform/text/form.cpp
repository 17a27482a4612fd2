/*
 * Encodes text and name/value pairs as application/x-www-form-urlencoded and reads query strings
 * back. form_urlencode escapes each byte on its own, and form_urlencode_pairs joins the escaped
 * pairs. query_value splits a query on "&" and then "=", and compares each percent_decode'd name
 * with the key. percent_decode passes its raw bytes through decode_lossy, so a %XX that forms an
 * invalid UTF-8 sequence comes back as U+FFFD.
 */
#include "platform/text/form.h"

#include "platform/text/utf8.h"

namespace korvalent::text {

namespace {

// -1 marks a character that is not a hex digit; callers test for >= 0 before they use the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast to unsigned char keeps bytes above 0x7F from going negative, so byte >> 4 indexes
    // 0..15: 0xC3 becomes "%C3".
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string form_urlencode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps over the two digits just consumed; the loop's ++i passes the third character.
      i += 2;
    } else {
      bytes += c;
    }
  }
  return decode_lossy(bytes);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // An empty piece, from "&&" or a leading or trailing "&", names nothing and is skipped.
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // A piece without "=" has an empty value, so in "a=1&flag" the key "flag" yields "" and not
    // nullopt.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // The first match returns, so in "k=1&k=2" the key "k" yields "1".
    if (percent_decode(name) == key) return percent_decode(value);
  }
  return std::nullopt;
}

}  // namespace korvalent::text
