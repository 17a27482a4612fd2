#pragma once
// The computer's name as the app shows it. It runs system commands and never fails:
// it falls back to a plain answer.
#include <string>

namespace korvalent::core {

// The computer's name, or "This computer" when it cannot be had within 2 s.
std::string machine_display_name();

}  // namespace korvalent::core
