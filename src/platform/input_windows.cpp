#include <io.h>

#include "console/input_stream.h"

// The C library's text-mode read makes standard input the platform's text stream: a carriage
// return and line feed arrive as one line feed, and a Ctrl+Z ends the data of a file or pipe.
std::size_t read_standard_input(unsigned char* buffer, std::size_t size) {
  const int count = _read(0, buffer, static_cast<unsigned int>(size));
  return count > 0 ? static_cast<std::size_t>(count) : 0;  // a read error counts as the end
}
