#include "console/input_stream.h"
#include "platform/console_services.h"

// Made on first use, so nothing runs before main.
InputStream& standard_input() {
  static InputStream input(read_standard_input);
  return input;
}

int read_command(char& command) {
  const int byte = standard_input().get();
  if (byte == InputStream::END) {
    return -1;
  }
  command = static_cast<char>(byte);
  return 1;
}

int read_unsigned(std::uint32_t& target) { return read_unsigned_from(standard_input(), target); }
