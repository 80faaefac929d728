#include "fake_console_services.h"

#include <algorithm>

#include "platform/console_services.h"
#include "platform/input_stream.h"
#include "platform/text_format.h"
#include "tuner.h"

namespace {
FakeConsole console;
std::string script;
std::size_t script_read = 0;
}  // namespace

// Standard input is the script, handed out a line at a time as a terminal would; the real input
// stream and number read work on it.
std::size_t read_standard_input(unsigned char* buffer, std::size_t size) {
  const std::size_t line_end = script.find('\n', script_read);
  const std::size_t available =
      (line_end == std::string::npos ? script.size() : line_end + 1) - script_read;
  const std::size_t count = std::min(size, available);
  std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(script_read), count, buffer);
  script_read += count;
  return count;
}

int run_tuner(std::string_view input_text) {
  console = FakeConsole{};
  script = std::string(input_text);
  script_read = 0;
  standard_input() = InputStream(read_standard_input);
  return command_loop();
}

const FakeConsole& fake_console() { return console; }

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
