/*
 * Starts the Python HTTPS folder server as a child process and learns its origin from the line it
 * prints when ready. Requests are read back from the JSON-lines log the server writes in the state
 * folder, one object per line.
 */
#include "support/https_server.h"

#include <regex>
#include <sstream>

#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::testing {

HttpsFolderServer::HttpsFolderServer(std::filesystem::path root, std::filesystem::path state)
    : root_(std::move(root)), state_(std::move(state)) {
  // Both folders must exist before the script starts and writes its certificate and log into
  // state.
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(state_);
  process_.emplace((testing::source_dir() / "tests/support/https_folder_server.py").string(),
                   std::vector<std::string>{"--root", root_.string(), "--state", state_.string()},
                   state_ / "server.out", state_ / "server.err");
  static const std::regex ready(R"(listening (https://127\.0\.0\.1:\d+))");
  // If the ready line never appears, the origin stays empty and `url()` yields only the path.
  if (auto found = process_->wait_for_output(ready)) origin_ = (*found)[1];
}

std::vector<Json> HttpsFolderServer::requests() const {
  std::vector<Json> out;
  // A log not yet written reads as empty text and gives no requests.
  std::istringstream lines(slurp(state_ / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

}  // namespace korvalent::testing
