#pragma once
// One small HTTP client for the app's own requests (release manifests and
// archives, the OpenAI token exchange). TLS peers are verified against the
// system's CA store, or the one file SSL_CERT_FILE names, as OpenSSL programs
// do; there is no switch that turns verification off.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace korvalent::net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Fields headers;
  // Sent as given; for a form POST, pass text::form_urlencode_pairs(...)
  // and its content type.
  std::optional<std::string> body;
  // Answers with a larger body fail instead of filling memory (or the disk).
  std::size_t max_body_bytes = 1024 * 1024;
  // When set, the final answer's body goes here piece by piece as it arrives
  // instead of into Response::body, which stays empty: a large download never
  // sits in memory. A failure the sink answers ends the exchange as a body
  // failure with the sink's text.
  std::function<Status(std::string_view piece)> body_sink;
  // When set, called once the final answer's status line and header fields
  // have arrived, before its body (a download learns how large it will be).
  std::function<void(const Response& head)> on_head;
  // https only unless set; redirects obey the same rule.
  bool allow_plain_http = false;
};

struct Response {
  long status = 0;
  // The final answer's header fields, names in lower case, in order.
  Fields headers;
  std::string body;

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

// Where an exchange broke: before an answer came (connecting, TLS, sending,
// the status line and header fields), or while its body was being read
// (the connection dropped, or the body passed max_body_bytes).
enum class FailedAt { Request, Body };

struct Failure {
  FailedAt at = FailedAt::Request;
  // The transport's own one-line text ("Failed to connect to …", "SSL
  // certificate problem: …").
  std::string text;
};

// Every HTTP status is an answer; only the transport fails.
tl::expected<Response, Failure> send(const Request& request);

// "404 Not Found"; the number alone for a status without a standard reason.
std::string status_text(long status);

}  // namespace korvalent::net
