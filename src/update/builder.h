#pragma once
// Configures the update service for one run from the build settings and the
// environment, read afresh every time.
#include <memory>

#include "platform/result.h"
#include "shell/app.h"
#include "update/service.h"

namespace korvalent::desktop_update {

// A ready update service, or the configuration failure's text.
[[nodiscard]] Result<std::unique_ptr<desktop_update::UpdateService>> desktop_update_builder(
    const shell::AppHandle& app);

}  // namespace korvalent::desktop_update
