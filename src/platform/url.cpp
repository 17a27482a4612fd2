#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace korvalent::platform {

Status check_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // Any scheme: the question is whether the text is a URL, not whether curl
  // could fetch it.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return {};
}

}  // namespace korvalent::platform
