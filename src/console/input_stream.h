// Standard input as the one byte stream that both the command read and the number read draw on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

// Fills `buffer` with at least one byte and returns the count, or returns 0 at the end of input
// or on an error.
using ReadBytes = std::function<std::size_t(unsigned char* buffer, std::size_t size)>;

// The platform's read of standard input (the platform library's, as is standard_input below).
std::size_t read_standard_input(unsigned char* buffer, std::size_t size);

class InputStream {
 public:
  static constexpr int END = -1;

  explicit InputStream(ReadBytes read_bytes) : read_bytes_(std::move(read_bytes)) {}

  // The next byte (0 to 255), or END once the input has ended or failed; the end is final.
  int get();

  // Pushes one byte back so that it is the next one `get` delivers.
  void unget(int byte) { pushed_back_ = byte; }

 private:
  ReadBytes read_bytes_;
  std::array<unsigned char, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  int pushed_back_ = END;
  bool ended_ = false;
};

// Standard input over read_standard_input, the one stream that read_command and read_unsigned
// draw on; made on first use.
InputStream& standard_input();

// Reads an unsigned decimal number the way the tuner's `t` command expects: white space skipped
// across lines, one optional sign, digits wrapping modulo 2^32, the stopping byte pushed back.
// Returns 1 with `target` set, 0 when no digit stands there, -1 at end of input.
int read_unsigned_from(InputStream& input, std::uint32_t& target);
