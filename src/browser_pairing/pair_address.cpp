#include "browser_pairing/pair_address.h"

#include "platform/net/url.h"

namespace korvalent::browser_pairing {

Result<std::string> pairing_address(const std::string& origin, uint16_t port, std::string_view state,
                                    std::string_view name) {
  std::string base = origin + "/desktop/pair";
  if (auto parsed = net::check_absolute_url(base); !parsed) return fail(parsed.error());

  const std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/desktop-pair/callback";
  return net::append_query(base, {{"callback", callback}, {"state", state}, {"name", name}});
}

}  // namespace korvalent::browser_pairing
