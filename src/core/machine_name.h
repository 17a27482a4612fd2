#pragma once
// The computer's name as the app shows it. It runs system commands and never fails:
// it falls back to a plain answer.
#include <string>

namespace korvalent::core {

// The computer's name, or "This computer" when it cannot be had within 2 s.
std::string machine_display_name();

// This computer's host name, as another computer may reach it: HOSTNAME,
// else the `hostname` command's answer, else "unknown-host".
std::string host_name();

// USER ("unknown" without it) at the host name: who holds the app's lock.
std::string user_at_host();

}  // namespace korvalent::core
