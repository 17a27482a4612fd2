#pragma once
// Reading the browser's answer: the request target of the one request the
// loopback listener receives, checked against the attempt's state value.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvalent::browser_pairing {

// A valid answer; every field trimmed, the label possibly empty.
struct Paired {
  std::string pairing_token;
  std::string workspace_id;
  std::string workspace_label;
  bool operator==(const Paired&) const = default;
};

// The user declined on the web page.
struct Declined {
  bool operator==(const Declined&) const = default;
};

// Not an answer this attempt can use; the message is shown to the browser.
struct Rejected {
  std::string message;
  bool operator==(const Rejected&) const = default;
};

using CallbackOutcome = std::variant<Paired, Declined, Rejected>;

CallbackOutcome classify_callback(std::string_view target, std::string_view expected_state);

}  // namespace korvalent::browser_pairing
