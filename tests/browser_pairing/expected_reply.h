/*
 * Builds by hand the page and the full HTTP reply the pairing tests compare against. expected_page
 * inserts its arguments with no escaping, so callers pass text already escaped the way the page
 * writer escapes it. expected_reply wraps that page in a status line and headers.
 */
#pragma once
// The exact bytes a browser receives from the pairing listener, spelled out
// independently of the code that writes them.
#include <string>

namespace korvalent::testing {

// The title appears twice, once in title and once in h1, and the body once in the paragraph. The
// closing script replaces the tab's history entry with location.pathname alone, which drops the
// query string from the address bar.
inline std::string expected_page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang='en'><head><meta charset='utf-8' /><meta name='viewport' "
         "content='width=device-width, initial-scale=1' /><title>" +
         title +
         "</title><style>html{color-scheme:light dark}body{margin:0;min-height:100vh;display:flex;"
         "align-items:center;justify-content:center;padding:24px;font-family:ui-sans-serif,system-ui,-apple-system,"
         "BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;text-align:center;background:#fff;color:#111}"
         "@media(prefers-color-scheme:dark){body{background:#0b0b0c;color:#fafafa}}main{max-width:420px}"
         "h1{margin:0 0 10px;font-size:22px;font-weight:640;line-height:1.2}p{margin:0;line-height:1.6;"
         "font-size:14px;opacity:.72}</style></head><body><main><h1>" +
         title + "</h1><p>" + body +
         "</p></main><script>history.replaceState(null,'',location.pathname)</script></body></html>";
}

// Content-Length is page.size(), a count of bytes, so a title with multi-byte UTF-8 letters adds
// more than one per letter. Each header ends with CRLF, and an empty CRLF line separates the
// headers from the page.
inline std::string expected_reply(const std::string& status_line, const std::string& title, const std::string& body) {
  std::string page = expected_page(title, body);
  return status_line + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace korvalent::testing
