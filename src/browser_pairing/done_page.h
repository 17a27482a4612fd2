#pragma once
// The page the browser shows once it has come back to the pairing listener.
#include <string>
#include <string_view>

namespace korvalent::browser_pairing {

// Title and body are plain text, escaped into the page.
std::string pair_done_html(std::string_view title, std::string_view body);

}  // namespace korvalent::browser_pairing
