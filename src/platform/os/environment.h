#pragma once
// The process environment, read in one place with one rule for a value.
#include <optional>
#include <string>

namespace korvalent::os {

// The variable's value; absent when it is unset or empty.
std::optional<std::string> env(const char* name);

}  // namespace korvalent::os
