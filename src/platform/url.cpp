/*
 * Parses URLs with libcurl's URL API, checks them and extracts their parts, and builds
 * form-encoded query strings. parse makes an owned CURLU handle that accepts any scheme, and part
 * reads one component and frees curl's copy of it. The public functions chain these and return the
 * first curl error text. append_query adds encoded pairs to an address after "?" or "&".
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

#include "platform/utf8.h"

namespace korvalent::platform {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Any scheme: the question is whether the text is a URL, not whether curl
// could fetch it.
Result<UrlHandle> parse(const std::string& text) {
  // The deleter runs curl_url_cleanup on every return path, including the error returns below.
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  // curl_url gives null when it cannot allocate; that case is reported with curl's own
  // out-of-memory text.
  if (!handle) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // CURLU_NON_SUPPORT_SCHEME lets a scheme curl cannot fetch still parse.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return handle;
}

// One part of a parsed URL; a part the URL does not have is empty.
Result<std::string> part(const UrlHandle& handle, CURLUPart which) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(handle.get(), which, &value, 0);
  if (code == CURLUE_NO_QUERY || code == CURLUE_NO_HOST) return std::string();
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  // The text is copied before curl_free, because value points to curl's allocation.
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Status check_absolute_url(const std::string& text) {
  // map drops the handle, which turns a parsed URL into a plain success Status.
  return parse(text).map([](const UrlHandle&) {});
}

Result<UrlPathAndQuery> url_path_and_query(const std::string& text) {
  auto handle = parse(text);
  if (!handle) return fail(handle.error());
  auto path = part(*handle, CURLUPART_PATH);
  if (!path) return fail(path.error());
  auto query = part(*handle, CURLUPART_QUERY);
  if (!query) return fail(query.error());
  return UrlPathAndQuery{std::move(*path), std::move(*query)};
}

Result<UrlSchemeAndHost> url_scheme_and_host(const std::string& text) {
  auto handle = parse(text);
  if (!handle) return fail(handle.error());
  auto scheme = part(*handle, CURLUPART_SCHEME);
  if (!scheme) return fail(scheme.error());
  auto host = part(*handle, CURLUPART_HOST);
  if (!host) return fail(host.error());
  return UrlSchemeAndHost{text::to_lower_ascii(*scheme), text::to_lower_ascii(*host)};
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string form_urlencode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // "&" goes only between pairs, so an empty list gives "" and one pair has no separator.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string append_query(const std::string& address, const FormPairs& pairs) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + form_urlencode_pairs(pairs);
}

}  // namespace korvalent::platform
