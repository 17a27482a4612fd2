/*
 * Serves the single request each loopback connection gets. request_target pulls the target out of
 * the raw bytes read, pair_done_html builds the page the browser shows, and write_http_response
 * frames that page with headers and sends it through send_all, which loops until every byte has
 * gone.
 */
#include "pairing/http_reply.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/utf8.h"

namespace korvalent {
namespace {

// Sends all of data, retrying short writes and interruptions.
Status send_all(int fd, std::string_view data) {
  // A send may take only part of the data, so the loop moves past what went and retries the rest.
  // MSG_NOSIGNAL turns a closed peer into an EPIPE failure rather than a SIGPIPE.
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      // An interrupted send wrote nothing, so the same data is tried again.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

}  // namespace

std::string request_target(std::string_view request) {
  std::string text = text::decode_lossy(request);
  std::string_view line(text);
  // Only the first line matters; with no newline the whole text is kept.
  line = line.substr(0, line.find('\n'));
  // A CRLF line end leaves a carriage return, which is dropped here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  // Leading whitespace is skipped, then the end of the method word is found. For example, "GET
  // /cb?x=1 HTTP/1.1" gives method_end 3 and start 4. An empty line or a lone word leaves
  // method_end at npos.
  size_t method_end = line.find_first_of(kSpace, line.find_first_not_of(kSpace));
  size_t start = line.find_first_not_of(kSpace, method_end);
  if (method_end == std::string_view::npos || start == std::string_view::npos) return "/";
  // The target runs to the next whitespace, giving "/cb?x=1" in the example. With no version after
  // it, find_first_of gives npos, the length wraps to a huge count, and substr clamps it to the
  // rest of the line.
  return std::string(line.substr(start, line.find_first_of(kSpace, start) - start));
}

std::string pair_done_html(std::string_view title, std::string_view body) {
  std::string page =
      "<!doctype html><html lang='en'><head><meta charset='utf-8' /><meta name='viewport' "
      "content='width=device-width, initial-scale=1' /><title>";
  page += title;
  page +=
      "</title><style>html{color-scheme:light dark}body{margin:0;min-height:100vh;display:flex;align-items:center;"
      "justify-content:center;padding:24px;font-family:ui-sans-serif,system-ui,-apple-system,BlinkMacSystemFont,"
      "'Segoe UI',Roboto,sans-serif;text-align:center;background:#fff;color:#111}@media(prefers-color-scheme:dark)"
      "{body{background:#0b0b0c;color:#fafafa}}main{max-width:420px}h1{margin:0 0 10px;font-size:22px;"
      "font-weight:640;line-height:1.2}p{margin:0;line-height:1.6;font-size:14px;opacity:.72}</style></head><body>"
      "<main><h1>";
  page += title;
  page += "</h1><p>";
  page += body;
  // Drops the query (state, token, workspace) from the address bar and history.
  page += "</p></main><script>history.replaceState(null,'',location.pathname)</script></body></html>";
  return page;
}

Status write_http_response(int fd, std::string_view status_line, std::string_view body) {
  std::string head(status_line);
  // Content-Length counts the body's bytes, so the browser knows where the reply ends.
  head += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\nConnection: close\r\n\r\n";
  // and_then sends the body only after the head succeeded, and either error gets the same prefix.
  auto written = send_all(fd, head).and_then([&] { return send_all(fd, body); });
  if (!written) return fail("Failed to write OAuth callback response: " + written.error());
  return {};
}

}  // namespace korvalent
