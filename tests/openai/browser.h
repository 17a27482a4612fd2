#pragma once
// The browser's part of an OpenAI sign-in in tests: on the devserver's
// stand-in for OpenAI's sign-in, and then on the app's callback listener.
#include <regex>
#include <string>

#include "support/dev_server.h"

namespace korvalent::testing {

// Approves (or denies) the authorization address on the stand-in, as the
// page's button does; answers the target the browser is then sent to on the
// callback port ("/auth/callback?code=…&state=…"), or "" when refused.
inline std::string decide_on_stand_in(const DevServer& dev, const std::string& authorize_address,
                                      const std::string& decision = "approve") {
  const std::string query = authorize_address.substr(authorize_address.find('?') + 1);
  std::string response = dev.request("POST", "/oauth/authorize", query + "&decision=" + decision);
  static const std::regex location("\r\n[Ll]ocation: http://localhost:1455(/[^\r\n]*)\r\n");
  std::smatch found;
  EXPECT_TRUE(std::regex_search(response, found, location)) << response;
  return found.empty() ? "" : found[1].str();
}

inline std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:1455\r\nAccept: text/html\r\n\r\n";
}

}  // namespace korvalent::testing
