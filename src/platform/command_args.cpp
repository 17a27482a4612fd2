/*
 * Reads typed values out of a command's JSON arguments. value looks the key up, string,
 * optional_string and object check its type, and every failure is worded by invalid with the key
 * and the command name.
 */
#include "platform/command_args.h"

namespace korvalent::platform {

std::string CommandArgs::invalid(const std::string& key, const std::string& why) const {
  return "invalid args `" + key + "` for command `" + command_ + "`: " + why;
}

Result<Json> CommandArgs::value(const std::string& key) const {
  // Arguments that are not a JSON object count as missing every key.
  if (!args_.is_object() || !args_.contains(key))
    return fail(invalid(key, "command " + command_ + " missing required key " + key));
  return args_.at(key);
}

Result<std::string> CommandArgs::string(const std::string& key) const {
  auto found = value(key);
  if (!found) return fail(found.error());
  if (!found->is_string()) return fail(invalid(key, "expected a string, found " + std::string(found->type_name())));
  return found->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(const std::string& key) const {
  // Only an absent key is allowed. A present key holding a non-string, null included, still fails
  // through string.
  if (!args_.is_object() || !args_.contains(key)) return std::optional<std::string>();
  auto found = string(key);
  if (!found) return fail(found.error());
  return std::optional<std::string>(std::move(*found));
}

Result<Json> CommandArgs::object(const std::string& key) const {
  auto found = value(key);
  if (!found) return fail(found.error());
  if (!found->is_object()) return fail(invalid(key, "expected an object, found " + std::string(found->type_name())));
  return *found;
}

}  // namespace korvalent::platform
