#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/text_format.h"
#include "platform/console_services.h"
#include "platform/tone_output.h"

namespace {
bool output_is_terminal = false;
bool terminal_takes_escapes = false;

// A terminal that says it is dumb, or says nothing, may not understand escape sequences.
bool terminal_understands_escapes() {
  const char* const term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// A standard descriptor left closed by the caller would be handed to the next file opened (the
// sound device, say) and the help screen written into it: park it on /dev/null instead.
void keep_standard_descriptors_open() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) == -1) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != descriptor && opened != -1) {
        close(opened);
      }
    }
  }
}

// Failed writes (a full disk, a closed pipe) are not reported, here or below: the tuner carries on.
void write_now(std::string_view text) {
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
  static_cast<void>(std::fflush(stdout));
}
}  // namespace

void start_console_services() {
  keep_standard_descriptors_open();
  // A reader that has gone away must not end the tuner: failed writes are simply not reported.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  output_is_terminal = isatty(STDOUT_FILENO) == 1;
  terminal_takes_escapes = output_is_terminal && terminal_understands_escapes();
  // Text for a file or pipe is collected 4096 bytes at a time; a terminal sees each write at once.
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, 4096));
  open_tone_output();
}

void finish_console_services() {
  close_tone_output();
  static_cast<void>(std::fflush(stdout));
}

void write_text(std::string_view text, std::initializer_list<std::uint32_t> values) {
  const std::string formatted = format_text(text, values);
  if (output_is_terminal) {
    write_now(formatted);
  } else {
    static_cast<void>(std::fwrite(formatted.data(), 1, formatted.size(), stdout));
  }
}

// Cursor home, erase the display and the scrollback. Nothing goes to a file or pipe, so a
// transcript holds only the tuner's own text, nor to a dumb terminal, which would show the codes.
void clear_screen() {
  if (terminal_takes_escapes) {
    write_now("\x1b[H\x1b[2J\x1b[3J");
  }
}
