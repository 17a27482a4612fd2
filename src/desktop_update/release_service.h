#pragma once
// The update service the app runs with: release manifests and archives over
// HTTPS, minisign signatures, and the bundle replaced in one atomic step.
#include <memory>

#include "desktop_update/service.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

// Fails when the configuration cannot work: no endpoints, a plain-http one the
// build does not allow, a public key that is missing or does not decode.
[[nodiscard]] Result<std::unique_ptr<UpdateService>> make_release_service(const UpdateServiceConfig& config);

}  // namespace korvalent::desktop_update
