#pragma once
// URLs: absolute-URL checks and query parsing through a real URL parser, kept
// here so no subsystem depends on the parser's library, and form pairs
// appended to an address's query.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/text/form.h"

namespace korvalent::net {

// Succeeds when text parses as an absolute URL of any scheme; otherwise the
// parser's own error text ("Bad hostname").
[[nodiscard]] Status check_absolute_url(const std::string& text);

// The path and the query (without "?", empty when there is none) of an
// absolute URL, as the parser normalises them; or the parser's error text.
struct UrlPathAndQuery {
  std::string path;
  std::string query;
};
[[nodiscard]] Result<UrlPathAndQuery> url_path_and_query(const std::string& text);

// The scheme and host of an absolute URL, lower-cased as browsers compare
// them (the host empty where the URL has none); or the parser's error text.
struct UrlSchemeAndHost {
  std::string scheme;
  std::string host;
};
[[nodiscard]] Result<UrlSchemeAndHost> url_scheme_and_host(const std::string& text);

// The port of an absolute URL: the one it names, else its scheme's default
// (0 for a scheme without one); or the parser's error text.
[[nodiscard]] Result<uint16_t> url_port(const std::string& text);

// The pairs appended to whatever query the address already has.
std::string append_query(const std::string& address, const text::FormPairs& pairs);

}  // namespace korvalent::net
