#pragma once
// The update download's progress for someone at a terminal: one line redrawn
// in place, or, where the output is kept (a pipe, a log file), a plain line
// at the start and at every tenth of the way.
#include <cstdio>
#include <string>

#include "desktop_update/service.h"

namespace korvalent::app {

class DownloadProgressLine {
 public:
  struct Options {
    std::FILE* out = stdout;
    // A terminal: the line is redrawn after a carriage return.
    bool in_place = false;
  };
  explicit DownloadProgressLine(Options options) : options_(options) {}

  void show(const desktop_update::DownloadProgress& progress);
  // After the download, whatever became of it: what follows starts on a line
  // of its own, and kept output ends with the amount that arrived.
  void finish();

 private:
  void print(const std::string& text);

  Options options_;
  std::string current_;  // what the progress reads now
  std::string shown_;    // what was last written
  long step_ = -1;       // the tenth (or the 10 MB) last written as a line
};

}  // namespace korvalent::app
