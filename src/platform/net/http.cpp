/*
 * Runs one libcurl easy handle per call to send. The request becomes handle options, and two
 * callbacks fill a Transfer on the stack as the answer arrives. on_header follows each header
 * block of the redirect chain, keeps only the last block's fields and marks when the final body
 * begins. on_body counts bytes against the limit, then either appends them to the response or
 * passes them to the caller's sink. After curl_easy_perform, send turns what the callbacks
 * recorded into a Failure or the Response.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/os/environment.h"
#include "platform/text/utf8.h"

namespace korvalent::net {
namespace {

constexpr long kSinkPieceBytes = 256 * 1024;

struct Transfer {
  Response response;
  std::size_t max_body = 0;
  // These point at the Request's own functions and are valid only while send runs.
  const std::function<Status(std::string_view)>* sink = nullptr;
  const std::function<void(const Response&)>* on_head = nullptr;
  std::size_t received = 0;
  bool too_large = false;
  std::optional<std::string> sink_failure;
  // The status of the header block being read, and whether the final
  // answer's header fields have all arrived (so what fails now is its body).
  long block_status = 0;
  bool reading_body = false;
};

// "HTTP/1.1 200 OK" → 200; 0 when the line has no status.
long status_of(std::string_view status_line) {
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  // Takes the three characters after the first space: "HTTP/2 404" gives 404, and a non-numeric
  // code gives 0.
  return std::strtol(std::string(status_line.substr(space + 1, 3)).c_str(), nullptr, 10);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning fewer bytes than given makes libcurl abort, and too_large lets send report the size
  // instead of a write error. With max_body 1048576 and 1000000 bytes received, a 100000-byte
  // piece aborts.
  if (transfer->received + n > transfer->max_body) {
    transfer->too_large = true;
    return 0;
  }
  transfer->received += n;
  // With no sink, the body is kept in memory.
  if (!*transfer->sink) {
    transfer->response.body.append(data, n);
    return n;
  }
  if (auto taken = (*transfer->sink)(std::string_view(data, n)); !taken) {
    transfer->sink_failure = taken.error();
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each answer of a redirect chain starts with its status line; keep the last one's fields.
  if (line.starts_with("HTTP/")) {
    // Clearing here drops the fields of interim answers and of redirects that are followed.
    transfer->response.headers.clear();
    transfer->block_status = status_of(line);
    return n;
  }
  // The blank line ends a block; a final answer's body follows it. Interim
  // answers (1xx) and redirects that are followed are not final.
  if (text::trim(line).empty()) {
    const long status = transfer->block_status;
    // A 3xx counts as a followed redirect only when it has a Location field; a 3xx without one is
    // final, and statuses below 200 are interim.
    const bool redirect = status >= 300 && status <= 399 && transfer->response.header("location");
    transfer->reading_body = status >= 200 && !redirect;
    if (transfer->reading_body && *transfer->on_head) {
      Response head{.status = status, .headers = transfer->response.headers};
      (*transfer->on_head)(head);
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = text::to_lower_ascii(text::trim(line.substr(0, colon)));
  std::string value(text::trim(line.substr(colon + 1)));
  if (name == "content-length") {
    // One allocation for a large download instead of repeated doubling.
    char* end = nullptr;
    unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    // Reserves only for a fully numeric length within the limit and with no sink: "5000" reserves
    // 5000, while "12abc" reserves nothing.
    if (end && *end == '\0' && length <= transfer->max_body && !*transfer->sink)
      transfer->response.body.reserve(length);
  }
  transfer->response.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

void global_init() {
  // call_once runs the global setup once per process, even when the first sends come from several
  // threads at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_case_name) return value;
  return std::nullopt;
}

tl::expected<Response, Failure> send(const Request& request) {
  auto fail_at = [](FailedAt at, std::string text) { return tl::unexpected(Failure{at, std::move(text)}); };
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail_at(FailedAt::Request, "could not start an HTTP request");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // Once the list exists, curl_slist_append returns the same head it was given, so the list is
    // released before reset takes it back; reset alone would free it. On a null result the old
    // list stays owned and is freed on return.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) return fail_at(FailedAt::Request, "could not start an HTTP request");
    (void)headers.release();
    headers.reset(appended);
  }

  Transfer transfer;
  transfer.max_body = request.max_body_bytes;
  transfer.sink = &request.body_sink;
  transfer.on_head = &request.on_head;
  // Starts empty so the check after perform can tell whether libcurl wrote a message.
  char error[CURL_ERROR_SIZE] = "";
  const char* protocols = request.allow_plain_http ? "http,https" : "https";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // Using the same list for redirects keeps an https request from being sent on to plain http
  // unless that is allowed.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals, which it may otherwise use for name-lookup timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls for a minute is given up rather than waited on forever.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // An announced size over the limit fails early as CURLE_FILESIZE_EXCEEDED, which is handled
  // below like an oversized body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Larger pieces for a sink: fewer writes and hash calls per megabyte.
  if (request.body_sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kSinkPieceBytes);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (auto ca_file = os::env("SSL_CERT_FILE"))
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
  const bool sends_body = request.body || request.method == "POST";
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    // libcurl does not copy these bytes; request.body lives through the perform call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  }
  // Sets a custom verb only when curl's default differs. PUT with a body sends POST fields under
  // "PUT", DELETE without one uses "DELETE", and a plain GET or POST sets nothing.
  if (request.method != (sends_body ? "POST" : "GET"))
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode code = curl_easy_perform(h);
  // The sink failure is checked first, since the abort it caused also makes perform fail.
  if (transfer.sink_failure) return fail_at(FailedAt::Body, std::move(*transfer.sink_failure));
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail_at(FailedAt::Body, "the answer from " + request.url + " is larger than " +
                                       std::to_string(request.max_body_bytes) + " bytes");
  // A failure after the final answer's header block counts as a body failure.
  if (code != CURLE_OK)
    return fail_at(transfer.reading_body ? FailedAt::Body : FailedAt::Request,
                   *error ? std::string(error) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  // Linear lookup: 404 gives "404 Not Found", while 418 gives "418".
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status);
}

}  // namespace korvalent::net
