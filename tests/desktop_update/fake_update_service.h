#pragma once
// An update service for tests: each step answers as the test says, every call
// is counted and appended to an event log shared with the fake system
// commands, and the download can be held until the test lets it go.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app.h"
#include "desktop_update/service.h"
#include "support/environment.h"

namespace korvalent::testing {

class FakeUpdateService {
 public:
  using Offer = desktop_update::OfferedUpdate;
  using CheckFailure = desktop_update::CheckFailure;
  using CheckAnswer = tl::expected<std::optional<Offer>, CheckFailure>;

  static tl::unexpected<CheckFailure> failed_check(std::string text) {
    return tl::unexpected(CheckFailure{.kind = CheckFailure::Kind::Failed, .text = std::move(text)});
  }
  // A check that finds the build's update settings unusable.
  static tl::unexpected<CheckFailure> unconfigured_check(std::string text) {
    return tl::unexpected(CheckFailure{.kind = CheckFailure::Kind::Unconfigured, .text = std::move(text)});
  }

  explicit FakeUpdateService(std::filesystem::path events) : events_(std::move(events)) {}

  // What the checks and the downloads answer, in call order; the last
  // answer repeats.
  std::vector<CheckAnswer> checks = {std::optional<Offer>()};
  // A download answers an archive staged nowhere, named by its digest.
  std::vector<Result<std::string>> downloads = {std::string("staged")};
  Status installed;
  // Runs at the start of each check, before it answers.
  std::function<void()> on_check;
  // Runs at the start of the install, before it answers (to look at the
  // world the install found).
  std::function<void()> on_install;
  // Runs after the download, before it answers (it may throw, as a failing
  // service step might).
  std::function<void()> on_download;

  // Sets the factory of `app` to hand out this service.
  void serve(const core::AppHandle& app) {
    testing::update_context(app).service = [this](const desktop_update::UpdateServiceConfig&)
        -> Result<std::unique_ptr<desktop_update::UpdateService>> { return std::make_unique<Instance>(*this); };
  }

  // The next download waits until release().
  void hold_downloads() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  int count(const std::string& step) const {
    std::lock_guard lock(mutex_);
    return step == "check" ? checks_ : step == "download" ? downloads_ : installs_;
  }

 private:
  class Instance : public desktop_update::UpdateService {
   public:
    explicit Instance(FakeUpdateService& fake) : fake_(fake) {}
    CheckAnswer check() override {
      if (fake_.on_check) fake_.on_check();
      return pick(fake_.checks, fake_.note("check", fake_.checks_));
    }
    Result<desktop_update::StagedArchive> download(const Offer&) override {
      int call = fake_.note("download", fake_.downloads_);
      {
        std::unique_lock lock(fake_.mutex_);
        fake_.changed_.wait(lock, [this] { return !fake_.held_; });
      }
      if (fake_.on_download) fake_.on_download();
      fake_.downloaded = pick(fake_.downloads, call);
      if (!fake_.downloaded) return fail(fake_.downloaded.error());
      return desktop_update::StagedArchive{.blake2b_512 = *fake_.downloaded};
    }
    Status install(const Offer&, const desktop_update::StagedArchive& archive) override {
      fake_.note("install", fake_.installs_);
      if (!fake_.downloaded || archive.blake2b_512 != *fake_.downloaded)
        return fail("the install got another archive than the download");
      if (fake_.on_install) fake_.on_install();
      return fake_.installed;
    }

   private:
    template <class T>
    static T pick(const std::vector<T>& answers, int call) {
      return answers.at(std::min<size_t>(static_cast<size_t>(call) - 1, answers.size() - 1));
    }
    FakeUpdateService& fake_;
  };

  // Counts the call and logs it; answers which call of the step it is.
  int note(const std::string& step, int& counter) {
    std::lock_guard lock(mutex_);
    std::ofstream(events_, std::ios::app) << step << "\n";
    return ++counter;
  }

  std::filesystem::path events_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  Result<std::string> downloaded = fail("nothing downloaded");
  int checks_ = 0, downloads_ = 0, installs_ = 0;
};

}  // namespace korvalent::testing
