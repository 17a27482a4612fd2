/*
 * Runs a server under sh with its outputs sent to files, polls the output file for a readiness
 * pattern, and ends the server with SIGTERM. child_ is empty when the start failed or after stop,
 * and both methods then do nothing.
 */
#include "support/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::testing {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             std::filesystem::path out, std::filesystem::path err)
    : out_(std::move(out)), err_(std::move(err)) {
  // The shell only points the streams at the files; the words reach the
  // program as they are.
  std::vector<std::string> words{"-c", R"(out=$1 err=$2; shift 2; exec "$@" >"$out" 2>"$err")", "server",
                                 out_.string(), err_.string(), program};
  words.insert(words.end(), args.begin(), args.end());
  // exec makes the shell become the program, so child_'s id is the server's and SIGTERM reaches
  // it.
  auto started = os::spawn({"sh", words});
  EXPECT_TRUE(started) << program << ": " << (started ? "" : started.error());
  if (started) child_.emplace(std::move(*started));
}

std::optional<std::vector<std::string>> ServerProcess::wait_for_output(const std::regex& ready) const {
  if (!child_) return std::nullopt;
  std::smatch found;
  std::string text;
  bool seen = eventually([&] {
    // The whole file is reread on each poll, so a match may lie anywhere in it.
    text = slurp(out_);
    return std::regex_search(text, found, ready);
  });
  EXPECT_TRUE(seen) << slurp(err_);
  if (!seen) return std::nullopt;
  // found points into text, so the groups are copied out here.
  return std::vector<std::string>(found.begin(), found.end());
}

void ServerProcess::stop() {
  if (!child_) return;
  ::kill(static_cast<pid_t>(child_->id()), SIGTERM);
  (void)child_->wait();
  child_.reset();
}

}  // namespace korvalent::testing
