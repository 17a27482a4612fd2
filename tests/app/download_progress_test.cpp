// The update download's progress as a terminal shows it (one line redrawn in
// place) and as kept output shows it (a line at each tenth).
#include "app/download_progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/environment.h"

namespace korvalent::app {
namespace {

using Progress = desktop_update::DownloadProgress;

std::string shown(bool in_place, const std::vector<Progress>& reports) {
  // The progress line writes into a temporary file, so the test can read back exactly what it
  // printed.
  std::FILE* out = std::tmpfile();
  DownloadProgressLine line({.out = out, .in_place = in_place});
  for (const auto& report : reports) line.show(report);
  // finish() ends the output; the cases show it adds the closing line break only when something
  // was shown.
  line.finish();
  return testing::written_to(out);
}

// 20 MB in pieces of 1 MB, as announced before the first byte.
std::vector<Progress> download(std::optional<std::size_t> total) {
  // 21 reports from 0 to 20,000,000 bytes in steps of 1,000,000, all carrying the same total.
  std::vector<Progress> reports;
  for (std::size_t received = 0; received <= 20'000'000; received += 1'000'000)
    reports.push_back({.received = received, .total = total});
  return reports;
}

TEST(DownloadProgressLine, OnATerminalAndInKeptOutput) {
  std::string tenths;
  // Kept output shows a line at each tenth, so the 21 reports give 11 lines: 0%, 10% and so on up
  // to 100%. 20,000,000 bytes read as 20.0 MB, so a MB here is 1,000,000 bytes.
  for (int tenth = 0; tenth <= 10; ++tenth)
    tenths += "Downloading the update: " + std::to_string(tenth * 10) + "% of 20.0 MB\n";
  std::string redrawn;
  // On a terminal every report is redrawn after a carriage return, giving 0% to 100% in steps of
  // 5.
  for (int twentieth = 0; twentieth <= 20; ++twentieth)
    redrawn += "\rDownloading the update: " + std::to_string(twentieth * 5) + "% of 20.0 MB";
  // The size unknown: the amount so far.
  std::string counted;
  // Without a total, each report shows the amount so far with one decimal.
  for (int mb = 0; mb <= 20; ++mb) counted += "\rDownloading the update: " + std::to_string(mb) + ".0 MB";

  struct Case {
    const char* name;
    bool in_place;
    std::vector<Progress> reports;
    std::string expected;
  } cases[] = {
      {"terminal, size known", true, download(20'000'000), redrawn + "\n"},
      {"terminal, size unknown", true, download(std::nullopt), counted + "\n"},
      {"terminal, a shorter line covers the longer one",
       true,
       {{.received = 50, .total = 100}, {.received = 5'000'000}},
       "\rDownloading the update: 50% of 0.0 MB\rDownloading the update: 5.0 MB       \n"},
      {"terminal, nothing downloaded", true, {}, ""},
      {"kept, size known: a line a tenth", false, download(20'000'000), tenths},
      {"kept, size unknown: a line each 10 MB and the end",
       false,
       {{.received = 0}, {.received = 9'000'000}, {.received = 10'000'000}, {.received = 12'300'000}},
       "Downloading the update: 0.0 MB\nDownloading the update: 10.0 MB\nDownloading the update: 12.3 MB\n"},
      {"kept, cut off halfway: the amount that arrived last",
       false,
       {{.received = 0, .total = 100}, {.received = 42, .total = 100}, {.received = 45, .total = 100}},
       "Downloading the update: 0% of 0.0 MB\nDownloading the update: 42% of 0.0 MB\n"
       "Downloading the update: 45% of 0.0 MB\n"},
      {"kept, nothing downloaded", false, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.in_place, c.reports), c.expected) << c.name;
}

}  // namespace
}  // namespace korvalent::app
