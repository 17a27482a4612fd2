#pragma once
// Configures the update service for one run from the build settings and the
// environment, read afresh every time.
#include <memory>

#include "core/app.h"
#include "desktop_update/service.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

// A ready update service, or the configuration failure's text.
[[nodiscard]] Result<std::unique_ptr<desktop_update::UpdateService>> desktop_update_builder(
    const core::AppHandle& app);

}  // namespace korvalent::desktop_update
