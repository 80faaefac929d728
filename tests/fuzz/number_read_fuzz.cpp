// The number read over arbitrary bytes, delivered in pieces of varying size, against the model.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/input_stream.h"
#include "number_read_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte sets the largest piece a read hands over, so refills land anywhere.
  const std::size_t piece = data[0] + std::size_t{1};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t delivered = 0;
  InputStream input([&](unsigned char* buffer, std::size_t room) {
    const std::size_t count = std::min({room, piece, bytes.size() - delivered});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(delivered), count, buffer);
    delivered += count;
    return count;
  });

  constexpr std::uint32_t untouched = 0xDEADBEEF;
  std::uint32_t target = untouched;
  const int result = read_unsigned_from(input, target);
  std::string left;
  for (int byte = input.get(); byte != InputStream::END; byte = input.get()) {
    left += static_cast<char>(byte);
  }

  const NumberReadModel expected = model_number_read(bytes);
  check(result == expected.result, "result");
  check(target == (expected.result == 1 ? expected.value : untouched), "value stored");
  check(left == bytes.substr(expected.consumed), "bytes left unread");
  return 0;
}
