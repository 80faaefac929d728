#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/listen/standard_streams.h"

// Windows has no SIGPIPE: a write to a closed pipe fails. Text mode would turn CR LF into LF and
// end the input at a Ctrl+Z: a sound file must come through unchanged. The C runtime buffers
// standard error when it is not a console, so a line said while listening would wait there, and
// be lost with the process: it is written at once, as on Linux.
void prepare_standard_streams() {
  static_cast<void>(std::setvbuf(stderr, nullptr, _IONBF, 0));
  static_cast<void>(_setmode(0, _O_BINARY));
  static_cast<void>(_setmode(1, _O_BINARY));
}
