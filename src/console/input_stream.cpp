/*
 * Serves bytes from a 4096-byte buffer that is refilled through the supplied read function, with
 * room for one pushed-back byte, and parses unsigned decimal numbers on top of that stream.
 */
#include "console/input_stream.h"

int InputStream::get() {
  if (pushed_back_ != END) {
    const int byte = pushed_back_;
    pushed_back_ = END;
    return byte;
  }
  if (next_ == filled_) {
    if (ended_) {
      return END;
    }
    filled_ = read_bytes_(buffer_.data(), buffer_.size());
    next_ = 0;
    // A read of zero bytes marks the stream as ended, so later calls return END without reading
    // again.
    if (filled_ == 0) {
      ended_ = true;
      return END;
    }
  }
  return buffer_[next_++];
}

namespace {
bool is_space(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }
bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }
}  // namespace

int read_unsigned_from(InputStream& input, std::uint32_t& target) {
  int byte = input.get();
  while (is_space(byte)) {
    byte = input.get();
  }
  const bool negative = byte == '-';
  if (byte == '-' || byte == '+') {
    byte = input.get();  // the sign is consumed whatever follows it
  }
  if (byte == InputStream::END) {
    return -1;
  }
  if (!is_digit(byte)) {
    input.unget(byte);
    return 0;
  }
  std::uint32_t value = 0;
  for (; is_digit(byte); byte = input.get()) {
    value = value * 10U + static_cast<std::uint32_t>(byte - '0');  // wraps, by design
  }
  if (byte != InputStream::END) {
    input.unget(byte);
  }
  // A minus sign negates modulo 2^32, so "-5" sets 4294967291.
  target = negative ? 0U - value : value;
  return 1;
}
