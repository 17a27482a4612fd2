#include "platform/gtk/webview/command_message.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/os/system_call.h"

namespace korvalent::platform::gtk {

Result<CommandMessage> read_command_message(std::string_view text, std::string_view token) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("The command message cannot be read: " + parsed.error());
  const Json& message = *parsed;
  if (!message.is_object()) return fail(std::string(kForeignCaller));
  auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token)
    return fail(std::string(kForeignCaller));
  auto name = message.find("name");
  if (name == message.end() || !name->is_string())
    return fail("The command name must be a string.");
  const auto& command = name->get_ref<const std::string&>();
  auto args = message.find("args");
  if (args == message.end() || !args->is_object())
    return fail("The arguments of command " + command + " must be a JSON object.");
  return CommandMessage{command, *args};
}

std::string make_page_token() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = os::retry_eintr([&] { return getrandom(bytes.data() + filled, bytes.size() - filled, 0); });
    if (got < 0) {
      // Without the system's random source no page could be told apart from a
      // foreign frame; there is nothing sensible left to do.
      std::perror("Korvalent could not read random bytes");
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
  std::string hex;
  for (uint8_t b : bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 0xf];
  }
  return hex;
}

}  // namespace korvalent::platform::gtk
