/*
 * Remembers across calls whether input ever ran and whether the current outage was already
 * reported; the wording says "lost" once input has run.
 */
#include "listen/capture_notices.h"

std::optional<std::string> CaptureNotices::after(const CaptureRead& read) {
  std::optional<std::string> line;
  if (!read.problem.empty() && !said_) {
    line = running_ || ever_ran_ ? "quorvelandis-listen: sound input lost: " + read.problem +
                                       "; listening again when it is back\n"
                                 : "quorvelandis-listen: no sound input: " + read.problem +
                                       "; listening as soon as there is one\n";
    said_ = true;
  }
  running_ = read.running;
  if (running_) {
    ever_ran_ = true;
    // Running again re-arms the notice, so the next loss is reported.
    said_ = false;
  }
  return line;
}
