#pragma once
// application/x-www-form-urlencoded, both ways: what the app sends in a form
// body or a query, and what it reads from the query a browser comes back with.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalent::text {

// WHATWG serialization: letters, digits and *-._ kept, space as "+", every
// other byte as %XX in upper case.
std::string form_urlencode(std::string_view text);

using FormPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// "name=value" pairs, each side serialized, joined with "&", in order.
std::string form_urlencode_pairs(const FormPairs& pairs);

// Decoding: "+" is a space, "%XX" a byte, a "%" not followed by two hex
// digits stays; the bytes are read as lossy UTF-8.
std::string percent_decode(std::string_view text);

// The decoded value of the first piece whose decoded name is exactly `key`.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace korvalent::text
