/*
 * Checks one posted command text and turns it into a command name and argument object, or a
 * failure text. make_page_token supplies the secret that the token check compares against.
 */
#include "platform/gtk/webview/command_message.h"

#include "platform/crypto/random.h"

namespace korvalent::platform::gtk {

Result<CommandMessage> read_command_message(std::string_view text, std::string_view token) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("The command message cannot be read: " + parsed.error());
  const Json& message = *parsed;
  // A non-object message and a missing or wrong token all get the same foreign-caller text, so the
  // refusal does not say which check failed.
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

std::string make_page_token() { return crypto::random_hex(16); }

}  // namespace korvalent::platform::gtk
