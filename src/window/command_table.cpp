#include "window/command_table.h"

#include <functional>
#include <string_view>

#include "platform/command_args.h"

namespace korvalent {
namespace {

using platform::CommandArgs;
using platform::CommandKind;
using platform::CommandResult;
using platform::PreparedCommand;

// Reads a row's arguments and binds them into the command to run; an error is
// the shell's own rejection, and the command then does not run.
using Prepare = std::function<Result<std::function<CommandResult()>>(const AppHandle&, const CommandArgs&)>;

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  Prepare prepare;
};

// A command without arguments.
Prepare no_args(std::function<CommandResult(const AppHandle&)> run) {
  return [run](const AppHandle& app, const CommandArgs&) -> Result<std::function<CommandResult()>> {
    return [run, app] { return run(app); };
  };
}

const std::vector<CommandRow>& command_rows() {
  static const std::vector<CommandRow> rows = {
  };
  return rows;
}

}  // namespace

platform::CommandHandler make_command_handler(const AppHandle& app) {
  return [app](const std::string& name, const Json& args) -> std::optional<Result<PreparedCommand>> {
    for (const auto& row : command_rows()) {
      if (row.name != name) continue;
      auto run = row.prepare(app, CommandArgs(name, args));
      if (!run) return Result<PreparedCommand>(fail(run.error()));
      return Result<PreparedCommand>(PreparedCommand{row.kind, std::move(*run)});
    }
    return std::nullopt;
  };
}

}  // namespace korvalent
