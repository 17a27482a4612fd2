#pragma once
// The computer's name as the app shows it. It runs system commands and never fails:
// it falls back to a plain answer.
#include <string>

namespace korvalent::core {

// The computer's name, or "This computer" when it cannot be had within 2 s.
std::string machine_display_name();

// This user at this computer's host name ("ada@buildbox"), as another
// computer reaching it over SSH would name it: USER, then HOSTNAME or the
// `hostname` command ("unknown" where either cannot be had).
std::string user_at_host();

}  // namespace korvalent::core
