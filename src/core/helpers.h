#pragma once
// Small facts several subsystems share. The process-based ones run a system
// command and never fail: they fall back to a plain answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalent::core {

// The product web origin without a trailing "/"; KORVALENT_DESKTOP_APP_URL
// overrides the built-in one.
std::string app_base_url();

// A process id written as text, as in the pid files: decimal digits with
// surrounding white space.
std::optional<uint32_t> parse_pid(std::string_view text);

// True when the process is alive and may be signalled (`kill -0`); an id that
// is no valid process id is never asked about.
bool process_running(uint32_t pid);

// UTC time as YYYY-MM-DDTHH:MM:SSZ, or "unknown".
std::string current_utc_timestamp();

// The computer's name, or "This computer" when it cannot be had within 2 s.
std::string machine_display_name();

}  // namespace korvalent::core
