#pragma once
// A stand-in server in a process of its own, for tests: its standard output
// and error go to files, it counts as ready once its output says so, and it
// ends with SIGTERM when the test is done with it.
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace korvalent::testing {

class ServerProcess {
 public:
  // Starts program with args, output to out and errors to err (a failed start
  // is a test failure).
  ServerProcess(const std::string& program, const std::vector<std::string>& args, std::filesystem::path out,
                std::filesystem::path err);
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until its output matches ready and answers the match's groups
  // (0 is the whole match); nothing, as a test failure that shows its
  // errors, when it never does.
  std::optional<std::vector<std::string>> wait_for_output(const std::regex& ready) const;
  // Ends it with SIGTERM and waits for it; nothing once it has ended.
  void stop();

 private:
  std::filesystem::path out_, err_;
  std::optional<os::Child> child_;
};

}  // namespace korvalent::testing
