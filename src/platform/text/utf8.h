#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalent::text {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims the ASCII and Unicode white space a user would see as blank.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
// The text in double quotes, as messages name a value.
std::string quoted(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// The pieces between the separators: n separators give n + 1 pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

// Decimal digits with one optional leading "+", fitting an unsigned 32-bit
// integer; surrounding white space is the caller's to trim.
bool parse_u32(std::string_view text, uint32_t& out);

}  // namespace korvalent::text
