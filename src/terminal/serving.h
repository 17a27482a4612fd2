#pragma once
// Whether the gateway keeps serving without a login: what the owner of a
// computer nobody sits at needs to know after pairing and in its status.
#include <optional>
#include <string>
#include <vector>

#include "gateway/lingering.h"

namespace korvalent::terminal {

// Nothing where the login item serves without a login anyway (a launchd
// agent is the Mac's, and a Mac has someone at it).
std::optional<gateway::Lingering> find_serving_without_login();

// One line that says it keeps serving; or one that says it does not, and the
// command that makes it, on a line of its own.
std::vector<std::string> serving_lines(const gateway::Lingering& lingering);

}  // namespace korvalent::terminal
