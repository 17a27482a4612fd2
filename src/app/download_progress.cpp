/*
 * Turns download progress into one line of text and decides when to write it. Each show call
 * rebuilds the current text. In place, it redraws only when that text changed; otherwise it writes
 * a new line only when the step changes, which is the tenth of the total, or the count of 10 MB
 * without a total. finish ends the in-place line or writes the last text, then resets the state so
 * the object can serve another download.
 */
#include "app/download_progress.h"

#include <algorithm>

namespace korvalent::app {
namespace {

// Decimal megabytes: 2,500,000 bytes reads "2.5 MB".
constexpr double kMegabyte = 1000.0 * 1000.0;
// Without a size to count tenths of, a kept line every this many bytes.
constexpr std::size_t kStepWithoutTotal = 10 * 1000 * 1000;

std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMegabyte);
  return text;
}

int percent(const desktop_update::DownloadProgress& progress) {
  // A missing or zero total reads 100 and avoids dividing by zero. For example, 45 of 200 bytes
  // gives 22, and min caps a received count past the total at 100.
  if (!progress.total || *progress.total == 0) return 100;
  return static_cast<int>(std::min<std::size_t>(100, progress.received * 100 / *progress.total));
}

std::string describe(const desktop_update::DownloadProgress& progress) {
  if (!progress.total) return "Downloading the update: " + megabytes(progress.received);
  return "Downloading the update: " + std::to_string(percent(progress)) + "% of " + megabytes(*progress.total);
}

long step_of(const desktop_update::DownloadProgress& progress) {
  if (!progress.total) return static_cast<long>(progress.received / kStepWithoutTotal);
  // Percent 57 gives step 5. Because step_ starts at -1, the first call (step 0) always writes a
  // line.
  return percent(progress) / 10;
}

}  // namespace

void DownloadProgressLine::show(const desktop_update::DownloadProgress& progress) {
  current_ = describe(progress);
  if (options_.in_place) {
    if (current_ != shown_) print(current_);
    return;
  }
  if (const long step = step_of(progress); step != step_) {
    step_ = step;
    print(current_);
  }
}

void DownloadProgressLine::finish() {
  if (options_.in_place) {
    if (!shown_.empty()) std::fputc('\n', options_.out);
  } else if (current_ != shown_) {
    print(current_);
  }
  std::fflush(options_.out);
  current_.clear();
  shown_.clear();
  // Back to -1, so the next download's first line is written.
  step_ = -1;
}

void DownloadProgressLine::print(const std::string& text) {
  if (options_.in_place) {
    // Blanks cover the end of a longer line drawn before.
    const std::size_t cover = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
    std::fprintf(options_.out, "\r%s%s", text.c_str(), std::string(cover, ' ').c_str());
  } else {
    std::fprintf(options_.out, "%s\n", text.c_str());
  }
  std::fflush(options_.out);
  shown_ = text;
}

}  // namespace korvalent::app
