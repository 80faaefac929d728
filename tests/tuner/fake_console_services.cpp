/*
 * Stands in for the platform's console, clock and tone services so that the real command loop runs
 * on a script. run_tuner resets the shared fake state, wraps the script in a fresh input stream
 * and runs the loop. The loop's reads, writes, clears and beeps then land in the one FakeConsole
 * that fake_console returns. read_command and read_unsigned need a run under way, since the input
 * stream exists only once run_tuner has made it. The calendar second is not reset by a run.
 */
#include "tuner/fake_console_services.h"

#include <algorithm>
#include <optional>

#include "console/input_stream.h"
#include "console/text_format.h"
#include "platform/console_services.h"
#include "tuner.h"

namespace {
FakeConsole console;
std::string script;
std::size_t script_read = 0;
std::time_t calendar_second = 0;
std::optional<InputStream> input;  // made by each run

// Standard input is the script, handed out a line at a time as a terminal would; the real input
// stream and number read work on it.
std::size_t read_script(unsigned char* buffer, std::size_t size) {
  // Stops at the next newline, so a request for 4096 bytes of "t250\ne" still gets only "t250\n",
  // then "e", then 0 once the script is used up.
  const std::size_t line_end = script.find('\n', script_read);
  const std::size_t available =
      (line_end == std::string::npos ? script.size() : line_end + 1) - script_read;
  const std::size_t count = std::min(size, available);
  std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(script_read), count, buffer);
  script_read += count;
  return count;
}
}  // namespace

int run_tuner(std::string_view input_text) {
  console = FakeConsole{};
  script = std::string(input_text);
  script_read = 0;
  input.emplace(read_script);
  return command_loop();
}

const FakeConsole& fake_console() { return console; }

void set_calendar_time(std::time_t second) { calendar_second = second; }

std::time_t calendar_time() { return calendar_second; }

int read_command(char& command) {
  const int byte = input->get();
  if (byte == InputStream::END) {
    return -1;
  }
  command = static_cast<char>(byte);
  return 1;
}

int read_unsigned(std::uint32_t& target) { return read_unsigned_from(*input, target); }

void write_text(std::string_view text, std::initializer_list<std::uint32_t> values) {
  const std::string formatted = format_text(text, values);
  console.output += formatted;
  console.screen += formatted;
}

void clear_screen() {
  console.screen.clear();
  ++console.clears;
}

void Beep(std::uint32_t frequency, std::uint32_t duration) {
  console.tones.push_back({frequency, duration});
}
