#pragma once
// JSON as the app reads and writes it: objects keep their keys in the order
// they were set, so records serialise in declaration order.
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

namespace korvalent {

using Json = nlohmann::ordered_json;

// Parses one JSON document, refusing an object that repeats a key (the
// ordinary parser would silently keep the last one).
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);

}  // namespace korvalent
