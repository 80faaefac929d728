/*
 * Reads standard input for the input stream; when no input is waiting, and the read may block, it
 * first calls no_tone_follows, then reads, retrying calls cut short by signals.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/input_stream.h"
#include "platform/tone_output.h"

namespace {
bool input_waiting() {
  pollfd request{STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, 0) > 0;
}
}  // namespace

std::size_t read_standard_input(unsigned char* buffer, std::size_t size) {
  if (!input_waiting()) {
    no_tone_follows();
  }
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, buffer, size);
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return 0;  // a read error counts as the end of input
    }
  }
}
