#include "app/uninstall.h"

#include <unistd.h>

#include <iostream>
#include <system_error>

#include "gateway/gateway_process.h"
#include "gateway/login_item.h"
#include "gateway/power.h"
#include "platform/files.h"
#include "shell/desktop_entries.h"
#include "shell/directories.h"

namespace korvalent::app {
namespace {

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

void say(std::FILE* to, const std::string& line) { std::fprintf(to, "%s\n", line.c_str()); }

// The data folder and all in it; remove_all takes links away without
// following them.
Status remove_data_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return fail(files::display(dir) + ": " + files::error_text(ec));
  return {};
}

}  // namespace

int uninstall(const shell::AppHandle& app, const shell::CommandLine& line, const UninstallTerminal& terminal) {
  int status = 0;
  auto failed = [&](const std::string& why) {
    say(terminal.err, why);
    status = 1;
  };

  const auto login_item = gateway::gateway_login_item_file();
  const bool had_login_item = login_item && present(*login_item);
  const auto gateway = gateway::find_running_gateway(app);
  if (auto off = gateway::disconnect_agent_computer(app); !off)
    failed("Could not turn this computer off: " + off.error());
  if (gateway && gateway->pid && !gateway::find_running_gateway(app))
    say(terminal.out, "Stopped the gateway (process " + std::to_string(*gateway->pid) + ")");
  if (had_login_item && !present(*login_item)) say(terminal.out, "Removed " + files::display(*login_item));

  auto dir = app_state_dir(app);
  if (!dir) {
    failed("Could not find Korvalent's data folder: " + dir.error());
    return status;
  }
  if (auto removed = shell::remove_desktop_entries(app->build.bundle_id, *dir); !removed)
    failed("Could not remove a desktop entry: " + removed.error());
  else
    for (const auto& path : *removed) say(terminal.out, "Removed " + files::display(path));

  if (!line.purge) {
    say(terminal.out, "Kept Korvalent's data in " + files::display(*dir) + " (--purge removes it)");
    return status;
  }
  if (!present(*dir)) return status;
  if (!line.yes) {
    auto answer = terminal.confirm ? terminal.confirm("Remove " + files::display(*dir) + " and everything in it?")
                                   : std::nullopt;
    if (!answer) {
      failed("Kept " + files::display(*dir) + ": no terminal to ask on (--yes removes it without asking)");
      return status;
    }
    if (!*answer) {
      say(terminal.out, "Kept " + files::display(*dir));
      return status;
    }
  }
  if (auto removed = remove_data_folder(*dir); !removed)
    failed("Could not remove Korvalent's data: " + removed.error());
  else
    say(terminal.out, "Removed " + files::display(*dir));
  return status;
}

std::optional<bool> confirm_on_terminal(const std::string& question) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::fprintf(stdout, "%s [y/N] ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace korvalent::app
