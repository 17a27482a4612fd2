/*
 * Builds the page the pairing listener sends back to the browser. It passes the title and body to
 * reply_page together with this flow's style sheet and a script that removes the query from the
 * address bar and history.
 */
#include "browser_pairing/done_page.h"

#include "browser_pairing/reply_page.h"

namespace korvalent::browser_pairing {
namespace {

// reply_page inserts this unescaped between style tags, so it must stay plain CSS. It follows the
// system's light or dark scheme.
constexpr std::string_view kStyle =
    "html{color-scheme:light dark}body{margin:0;min-height:100vh;display:flex;align-items:center;"
    "justify-content:center;padding:24px;font-family:ui-sans-serif,system-ui,-apple-system,BlinkMacSystemFont,"
    "'Segoe UI',Roboto,sans-serif;text-align:center;background:#fff;color:#111}@media(prefers-color-scheme:dark)"
    "{body{background:#0b0b0c;color:#fafafa}}main{max-width:420px}h1{margin:0 0 10px;font-size:22px;"
    "font-weight:640;line-height:1.2}p{margin:0;line-height:1.6;font-size:14px;opacity:.72}";
// Drops the query (state, token, workspace) from the address bar and history.
constexpr std::string_view kForgetQuery = "<script>history.replaceState(null,'',location.pathname)</script>";

}  // namespace

std::string pair_done_html(std::string_view title, std::string_view body) {
  return browser_pairing::reply_page({.title = title, .message = body, .style = kStyle, .script = kForgetQuery});
}

}  // namespace korvalent::browser_pairing
