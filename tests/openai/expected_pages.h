/*
 * Builds by hand the HTML page and the full HTTP reply that the sign-in listener sends, so that
 * tests compare whole byte strings. Success and failure pages differ only in heading, paragraph
 * colour and message. The reply adds a status line, the content type, a Content-Length for the
 * page and Connection: close.
 */
#pragma once
// The exact bytes a browser receives from the OpenAI sign-in listener, spelled
// out independently of the code that writes them.
#include <string>

namespace korvalent::testing {

// The message is inserted as given, so callers pass it already escaped, as sign_in_test does for a
// failure message containing markup.
inline std::string expected_openai_page(bool success, const std::string& message) {
  const std::string heading = success ? "Authentication successful" : "Authentication failed";
  const std::string colour = success ? "#a1a1aa" : "#fca5a5";
  return "<!doctype html><html lang='en'><head><meta charset='utf-8' /><meta name='viewport' "
         "content='width=device-width, initial-scale=1' /><title>" +
         heading +
         "</title><style>html{color-scheme:dark}body{margin:0;min-height:100vh;display:flex;align-items:center;"
         "justify-content:center;padding:24px;background:#09090b;color:#fafafa;font-family:ui-sans-serif,"
         "system-ui,-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif;text-align:center}"
         "main{max-width:560px}h1{margin:0 0 10px;font-size:28px;line-height:1.15;font-weight:650}"
         "p{margin:0;line-height:1.7;color:" +
         colour + ";font-size:15px}</style></head><body><main><h1>" + heading + "</h1><p>" + message +
         "</p></main></body></html>";
}

// The paragraph text that the success page carries.
inline const std::string kOpenAiSuccessMessage =
    "OpenAI connection completed. This links provider capability to Korvalent while your Korvalent account "
    "remains separate. You can close this window and return to the app.";

// Content-Length is the page's size() in bytes, so multi-byte characters in a message are counted
// by their bytes, not by characters.
inline std::string expected_openai_reply(bool success, const std::string& message) {
  std::string page = expected_openai_page(success, message);
  return std::string(success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace korvalent::testing
