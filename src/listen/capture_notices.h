// The lines the listener says on standard error about its sound input: once when there is none
// to be had, once each time it is lost, and never again while it stays away.
#pragma once

#include <optional>
#include <string>

#include "platform/listen/capture.h"

class CaptureNotices {
 public:
  // The line to say after `read`, its newline included, if it brings news.
  std::optional<std::string> after(const CaptureRead& read);

 private:
  bool ever_ran_ = false;
  bool running_ = false;
  bool said_ = false;
};
