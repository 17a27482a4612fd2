#pragma once
// Reads a page command's keyed arguments. The texts are the shell's own,
// naming the key and the command.
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform {

class CommandArgs {
 public:
  CommandArgs(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  [[nodiscard]] Result<std::string> string(const std::string& key) const;
  // A string the command may go without: nothing when key is absent.
  [[nodiscard]] Result<std::optional<std::string>> optional_string(const std::string& key) const;
  [[nodiscard]] Result<Json> object(const std::string& key) const;
  // The rejection text for a value under key that cannot be read.
  std::string invalid(const std::string& key, const std::string& why) const;

 private:
  [[nodiscard]] Result<Json> value(const std::string& key) const;
  std::string command_;
  const Json& args_;
};

}  // namespace korvalent::platform
