#include "platform/console_services.h"
#include "tuner.h"

// Arguments are ignored: the tuner takes no options. The loop's -1 at end of input reaches the
// shell as 255 on Linux.
int main() {
  start_console_services();
  const int status = command_loop();
  finish_console_services();
  return status;
}
