#include <fcntl.h>
#include <io.h>

#include "platform/standard_streams.h"

// Windows has no SIGPIPE: a write to a closed pipe fails. Text mode would turn CR LF into LF and
// end the input at a Ctrl+Z: a sound file must come through unchanged.
void prepare_standard_streams() {
  static_cast<void>(_setmode(0, _O_BINARY));
  static_cast<void>(_setmode(1, _O_BINARY));
}
