#include "console_services.h"
#include "input_stream.h"

namespace {
InputStream standard_input(read_standard_input);
}  // namespace

int read_command(char& command) {
  const int byte = standard_input.get();
  if (byte == InputStream::END) {
    return -1;
  }
  command = static_cast<char>(byte);
  return 1;
}

int read_unsigned(std::uint32_t& target) { return read_unsigned_from(standard_input, target); }
