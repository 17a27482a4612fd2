#include "support/https_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>

#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::testing {

HttpsFolderServer::HttpsFolderServer(std::filesystem::path root, std::filesystem::path state)
    : root_(std::move(root)), state_(std::move(state)) {
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(state_);
  auto out = state_ / "server.out";
  auto err = state_ / "server.err";
  std::string script = std::string(KORVALENT_SOURCE_DIR) + "/tests/support/https_folder_server.py";
  process::Command serve{"sh",
                         {"-c", "exec \"$0\" --root \"$1\" --state \"$2\" >\"$3\" 2>\"$4\"", script, root_.string(),
                          state_.string(), out.string(), err.string()}};
  auto started = process::spawn(serve);
  EXPECT_TRUE(started) << (started ? "" : started.error());
  if (!started) return;
  child_.emplace(std::move(*started));
  static const std::regex ready(R"(listening (https://127\.0\.0\.1:\d+))");
  std::smatch found;
  std::string text;
  EXPECT_TRUE(eventually([&] {
    text = slurp(out);
    return std::regex_search(text, found, ready);
  })) << slurp(err);
  if (!found.empty()) origin_ = found[1];
}

HttpsFolderServer::~HttpsFolderServer() {
  if (!child_) return;
  ::kill(static_cast<pid_t>(child_->id()), SIGTERM);
  (void)child_->wait();
}

std::vector<Json> HttpsFolderServer::requests() const {
  std::vector<Json> out;
  std::istringstream lines(slurp(state_ / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

}  // namespace korvalent::testing
