#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input_stream.h"
#include "platform/tone_output.h"

namespace {
bool input_waiting() {
  pollfd request{STDIN_FILENO, POLLIN, 0};
  return poll(&request, 1, 0) > 0;
}
}  // namespace

std::size_t read_standard_input(unsigned char* buffer, std::size_t size) {
  // Nothing typed is waiting, so no tone follows at once: the last one ends into silence
  // rather than leaving the sound stream running while the tuner waits.
  if (!input_waiting()) {
    end_tone_into_silence();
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
