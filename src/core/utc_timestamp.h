#pragma once
// The time now, as the state files stamp it.
#include <string>

namespace korvalent::core {

// UTC time as YYYY-MM-DDTHH:MM:SSZ, or "unknown".
std::string current_utc_timestamp();

}  // namespace korvalent::core
