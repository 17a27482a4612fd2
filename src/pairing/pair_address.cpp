/*
 * Builds the browser address that starts pairing: the origin's /desktop/pair page, with the
 * loopback callback, the state and the machine name as form-encoded query pairs.
 */
#include "pairing/pair_address.h"

#include "platform/url.h"

namespace korvalent::browser_pairing {

// Letters, digits and *-._ are kept, a space becomes '+', and every other byte becomes %XX in
// upper-case hex. Each UTF-8 byte gets its own escape; for example, "a b/" becomes "a+b%2F".
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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

Result<std::string> pairing_address(const std::string& origin, uint16_t port, std::string_view state,
                                    std::string_view name) {
  std::string base = origin + "/desktop/pair";
  // The origin is checked as part of the full base, so a malformed origin fails here instead of
  // producing a broken link.
  if (auto parsed = platform::check_absolute_url(base); !parsed) return fail(parsed.error());

  std::string pairs =
      "callback=" + form_urlencode("http://127.0.0.1:" + std::to_string(port) + "/desktop-pair/callback");
  pairs += "&state=" + form_urlencode(state);
  pairs += "&name=" + form_urlencode(name);

  // Joined to any query the base already has.
  return base + (base.find('?') == std::string::npos ? "?" : "&") + pairs;
}

}  // namespace korvalent::browser_pairing
