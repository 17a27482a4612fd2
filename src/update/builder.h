#pragma once
// Configures the update service for one run from the build settings and the
// environment, read afresh every time.
#include <memory>
#include <string_view>

#include "platform/result.h"
#include "shell/app.h"
#include "update/service.h"

namespace korvalent {

// A ready update service, or the configuration failure's text.
Result<std::unique_ptr<desktop_update::UpdateService>> desktop_update_builder(const AppHandle& app);

// True when the text says this build has no usable update configuration.
bool desktop_update_is_unconfigured_error(std::string_view text);

}  // namespace korvalent
