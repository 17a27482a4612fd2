#include "window/bridge_script.h"

#include "platform/json.h"

namespace korvalent::embedded {
extern const std::string_view bridge_script_template;
}

namespace korvalent::window {

std::string bridge_script(std::string_view platform) {
  static constexpr std::string_view kHole = "__KORVALENT_PLATFORM__";
  std::string script(embedded::bridge_script_template);
  // The hole sits inside a double-quoted string literal: fill it with the
  // text escaped as JSON string content, without the quotes.
  std::string quoted = Json(std::string(platform)).dump();
  if (auto at = script.find(kHole); at != std::string::npos)
    script.replace(at, kHole.size(), quoted.substr(1, quoted.size() - 2));
  return script;
}

std::string_view platform_text() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

}  // namespace korvalent::window
