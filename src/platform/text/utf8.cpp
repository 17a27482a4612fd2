/*
 * Text helpers over UTF-8 byte strings: validity checks and lossy decoding through the utf8
 * library, trimming of ASCII and Unicode white space, ASCII lowercasing, unsigned decimal parsing
 * and splitting. trim strips from both ends with space_at_front and space_at_back. space_at_back
 * tests the last one to three bytes against space_at_front's table, so both ends recognize the
 * same set.
 */
#include "platform/text/utf8.h"

#include <utf8.h>

#include <iterator>

namespace korvalent::text {
namespace {

// Length of the Unicode white-space character at the start of text, or 0.
size_t space_at_front(std::string_view t) {
  if (t.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(t[0]);
  // A space and the controls tab through carriage return (0x09..0x0D) take one byte each.
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
  for (std::string_view s : {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f",
                             "\u205f", "\u3000"}) {
    // Returns the byte length of the sequence that matched: 2 for U+0085 and U+00A0, 3 for the
    // others.
    if (starts(s)) return s.size();
  }
  // U+2000..U+200A: E2 80 80..8A
  if (t.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(t[1]) == 0x80 &&
      static_cast<unsigned char>(t[2]) >= 0x80 && static_cast<unsigned char>(t[2]) <= 0x8a)
    return 3;
  return 0;
}

// Tries tails of 1, 2 and 3 bytes. For text ending in U+00A0 (C2 A0), the 1-byte tail "A0" matches
// nothing and the 2-byte tail gives 2.
size_t space_at_back(std::string_view t) {
  for (size_t len = 1; len <= 3 && len <= t.size(); ++len) {
    std::string_view tail = t.substr(t.size() - len);
    // The length must match exactly, so a tail that only starts with a space, such as " x", does
    // not count.
    if (space_at_front(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each invalid sequence becomes U+FFFD and valid bytes are copied as they are, so the output can
  // be longer than the reserve.
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out), 0xfffd);
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::string_view trim(std::string_view text) {
  while (size_t n = space_at_front(text)) text.remove_prefix(n);
  while (size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool parse_u32(std::string_view text, uint32_t& out) {
  // Only one "+" is dropped; "++1" then fails on the second "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so value stays below 2^36 and cannot overflow 64 bits;
    // "4294967296" fails on its last digit.
    if (value > 0xffffffffULL) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    // A separator at the end still yields a last, empty piece: "a," gives "a" and "".
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace korvalent::text
