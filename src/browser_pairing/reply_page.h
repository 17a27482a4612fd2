#pragma once
// The small page a browser is answered with when it comes back to one of the
// app's local listeners: a heading, the same text as the title, and one
// paragraph, in each flow's own style.
#include <string>
#include <string_view>

namespace korvalent::browser_pairing {

struct ReplyPage {
  // Plain text; both are escaped.
  std::string_view title;
  std::string_view message;
  // The app's own style sheet and script, inserted as they are.
  std::string_view style;
  std::string_view script = {};
};

std::string reply_page(const ReplyPage& page);

// Text made safe between tags: "&", "<" and ">" become references. The page
// never puts text in an attribute, so quotes stay as they are.
std::string html_escape(std::string_view text);

}  // namespace korvalent::browser_pairing
