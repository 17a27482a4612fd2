#pragma once
// The page's commands by name: each row maps a name to its subsystem's
// operation, its kind and how its arguments are read.
#include "core/app.h"
#include "platform/shell.h"

namespace korvalent::app {

platform::CommandHandler make_command_handler(const core::AppHandle& app);

}  // namespace korvalent::app
