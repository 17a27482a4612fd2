#pragma once
// The devserver (devserver/server.js: stand-ins for the product web app and
// for OpenAI's sign-in) in a Node.js process of its own, on a port of its own
// choosing, for tests that play the browser or the gateway against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/build_paths.h"
#include "support/loopback_client.h"
#include "support/server_process.h"

namespace korvalent::testing {

class DevServer {
 public:
  explicit DevServer(const std::filesystem::path& dir)
      : process_("node", {(testing::source_dir() / "devserver/server.js").string(), "--port", "0"},
                 dir / "devserver.out", dir / "devserver.err") {
    static const std::regex ready(R"(devserver listening on (http://127\.0\.0\.1:(\d+)))");
    auto found = process_.wait_for_output(ready);
    if (!found) return;
    url = (*found)[1];
    api_url = url + "/api";
    port = static_cast<uint16_t>(std::stoi((*found)[2]));
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // One request as a browser would send it; the whole raw response.
  std::string request(const std::string& method, const std::string& target, const std::string& form = "") const {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    if (!form.empty())
      text +=
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
    return round_trip(port, text + "\r\n" + form, /*keep_open=*/true);
  }

  // A fresh pairing token for a computer called "Test Mac", as the browser
  // gets it when the user approves on the pairing page; "" (and a test
  // failure) when the page gave none.
  std::string pairing_token() const {
    std::string approved =
        request("POST", "/desktop/pair",
                "callback=http%3A%2F%2F127.0.0.1%3A9%2Fdesktop-pair%2Fcallback&state=test&name=Test+Mac"
                "&decision=approve");
    static const std::regex token("\r\n[Ll]ocation: [^\r\n]*[?&]pairing_token=([^&\r\n]+)");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(approved, found, token)) << approved;
    return found.empty() ? "" : found[1].str();
  }

  // Takes it away, as when the product web app cannot be reached.
  void stop() { process_.stop(); }

  std::string url;
  std::string api_url;
  uint16_t port = 0;

 private:
  ServerProcess process_;
};

}  // namespace korvalent::testing
