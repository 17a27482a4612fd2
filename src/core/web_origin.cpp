/*
 * Reads the override variable and trims white space and every trailing slash from it. The built-in
 * origin is used when the variable is unset, not UTF-8, or empty after trimming.
 */
#include "core/web_origin.h"

#include "core/build_settings.h"
#include "platform/os/environment.h"
#include "platform/text/utf8.h"

namespace korvalent::core {

std::string app_base_url() {
  auto raw = os::env("KORVALENT_DESKTOP_APP_URL");
  if (raw && text::is_valid_utf8(*raw)) {
    std::string_view value = text::trim(*raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return build_settings::kWebOrigin;
}

}  // namespace korvalent::core
