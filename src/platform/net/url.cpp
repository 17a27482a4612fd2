/*
 * Answers questions about URLs through libcurl's URL API. parse turns text into a CURLU handle and
 * accepts any scheme, part reads one component from it, and two_parts does both for a pair of
 * components. The public functions reshape those results, and every parser failure carries curl's
 * own error text. append_query alone works on the raw string and never parses it.
 */
#include "platform/net/url.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "platform/text/utf8.h"

namespace korvalent::net {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Any scheme: the question is whether the text is a URL, not whether curl
// could fetch it.
Result<UrlHandle> parse(const std::string& text) {
  // curl_url gives null only when it cannot allocate, so that failure is reported as out of
  // memory.
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // No default-scheme or guess flag is passed, so text without a scheme is refused; that is what
  // makes this a test for absolute URLs.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return handle;
}

// One part of a parsed URL; a part the URL does not have is empty.
Result<std::string> part(const UrlHandle& handle, CURLUPart which) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(handle.get(), which, &value, 0);
  // curl reports a missing query or host as its own codes, and these become empty strings here
  // rather than errors.
  if (code == CURLUE_NO_QUERY || code == CURLUE_NO_HOST) return std::string();
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  std::string text(value);
  // curl allocates the returned text, so it is copied into a string before curl_free releases it.
  curl_free(value);
  return text;
}

// Two parts of one parsed URL, in the order asked for.
Result<std::pair<std::string, std::string>> two_parts(const std::string& text, CURLUPart first, CURLUPart second) {
  auto handle = parse(text);
  if (!handle) return fail(handle.error());
  auto a = part(*handle, first);
  if (!a) return fail(a.error());
  auto b = part(*handle, second);
  if (!b) return fail(b.error());
  return std::pair(std::move(*a), std::move(*b));
}

}  // namespace

Status check_absolute_url(const std::string& text) {
  // The handle is dropped on success, so only the parse outcome is left.
  return parse(text).map([](const UrlHandle&) {});
}

Result<UrlPathAndQuery> url_path_and_query(const std::string& text) {
  return two_parts(text, CURLUPART_PATH, CURLUPART_QUERY).map([](auto parts) {
    return UrlPathAndQuery{std::move(parts.first), std::move(parts.second)};
  });
}

Result<UrlSchemeAndHost> url_scheme_and_host(const std::string& text) {
  return two_parts(text, CURLUPART_SCHEME, CURLUPART_HOST).map([](auto parts) {
    return UrlSchemeAndHost{text::to_lower_ascii(parts.first), text::to_lower_ascii(parts.second)};
  });
}

Result<uint16_t> url_port(const std::string& text) {
  auto handle = parse(text);
  if (!handle) return fail(handle.error());
  char* value = nullptr;
  CURLUcode code = curl_url_get(handle->get(), CURLUPART_PORT, &value, CURLU_DEFAULT_PORT);
  if (code == CURLUE_NO_PORT) return uint16_t{0};
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  uint32_t port = 0;
  // The text is parsed and range-checked before it is freed; a value above 65535 fails as a bad
  // port number.
  const bool parsed = text::parse_u32(value, port) && port <= 65535;
  curl_free(value);
  if (!parsed) return fail(curl_url_strerror(CURLUE_BAD_PORT_NUMBER));
  return static_cast<uint16_t>(port);
}

std::string append_query(const std::string& address, const text::FormPairs& pairs) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + text::form_urlencode_pairs(pairs);
}

}  // namespace korvalent::net
