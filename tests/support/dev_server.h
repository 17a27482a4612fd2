#pragma once
// The devserver (devserver/server.js: stand-ins for the product web app and
// for OpenAI's sign-in) on a port of its own choosing, for tests that play the
// browser against it.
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

  std::string url;
  uint16_t port = 0;

 private:
  ServerProcess process_;
};

}  // namespace korvalent::testing
