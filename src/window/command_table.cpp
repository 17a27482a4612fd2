#include "window/command_table.h"

namespace korvalent {

platform::CommandHandler make_command_handler(const AppHandle&) {
  return [](const std::string&, const Json&) -> std::optional<Result<platform::PreparedCommand>> {
    return std::nullopt;
  };
}

}  // namespace korvalent
