#include "browser_pairing/pasted_address.h"

#include "platform/net/url.h"
#include "platform/text/utf8.h"

namespace korvalent::browser_pairing {

Result<std::string> pasted_callback_target(std::string_view pasted, uint16_t port) {
  const std::string address(text::trim(pasted));
  const std::string here = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto origin = net::url_scheme_and_host(address);
  auto named_port = net::url_port(address);
  auto target = net::url_path_and_query(address);
  if (!origin || !named_port || !target || origin->scheme.empty())
    return fail("That isn't a web address. Paste the whole address from the browser's address bar.");
  // A host of localhost or another port is refused, and the message quotes the expected start.
  if (origin->scheme != "http" || origin->host != "127.0.0.1" || *named_port != port)
    return fail("That address doesn't lead back to this attempt (it begins " + here + ").");
  return target->query.empty() ? target->path : target->path + "?" + target->query;
}

}  // namespace korvalent::browser_pairing
