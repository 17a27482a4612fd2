/*
 * Assembles the reply page as one HTML string. The escaped title goes into both the title element
 * and the heading, and the escaped message into one paragraph. The caller's style and optional
 * script follow unescaped.
 */
#include "browser_pairing/reply_page.h"

namespace korvalent::browser_pairing {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so UTF-8 sequences pass through unchanged; for example, "a<b & c" becomes
  // "a&lt;b &amp; c".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string reply_page(const ReplyPage& page) {
  const std::string title = html_escape(page.title);
  std::string html =
      "<!doctype html><html lang='en'><head><meta charset='utf-8' /><meta name='viewport' "
      "content='width=device-width, initial-scale=1' /><title>";
  html += title;
  html += "</title><style>";
  html += page.style;
  html += "</style></head><body><main><h1>";
  html += title;
  html += "</h1><p>";
  html += html_escape(page.message);
  html += "</p></main>";
  html += page.script;
  html += "</body></html>";
  return html;
}

}  // namespace korvalent::browser_pairing
