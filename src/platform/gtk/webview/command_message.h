#pragma once
// What the page-side invoke posts to the native side: one JSON text
// {"token": ..., "name": ..., "args": {...}}. The token is a secret of the
// window's own page script; messages without it come from some other frame.
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform::gtk {

inline constexpr std::string_view kForeignCaller =
    "The shell takes commands only from the app's own page.";

struct CommandMessage {
  std::string name;
  Json args;
};

// Reads one message strictly (a repeated key anywhere refuses it).
[[nodiscard]] Result<CommandMessage> read_command_message(std::string_view text, std::string_view token);

// A fresh random token, as hex.
std::string make_page_token();

}  // namespace korvalent::platform::gtk
