#pragma once
// `--disconnect` and `--reconnect`: the menu's "Disconnect this computer" and
// "Reconnect this computer" from a terminal, each answered with the status
// line it leaves. Each holds the app's lock while it runs.
#include "core/app.h"
#include "terminal/terminal.h"

namespace korvalent::terminal {

enum class PowerAction { Disconnect, Reconnect };

// Exit status 0 when the action succeeded.
int switch_computer(const core::AppHandle& app, PowerAction action, const Terminal& terminal);

}  // namespace korvalent::terminal
