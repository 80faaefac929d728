/*
 * Reads a number from text the way the number read should: leading white space, an optional sign,
 * then digits wrapped modulo 2^32, giving result, value and bytes consumed.
 */
#include "number_read_model.h"

NumberReadModel model_number_read(std::string_view input) {
  constexpr std::uint64_t modulus = std::uint64_t{1} << 32U;
  constexpr std::string_view white_space = " \t\n\v\f\r";
  std::size_t at = input.find_first_not_of(white_space);
  if (at == std::string_view::npos) {
    return {-1, 0, input.size()};
  }
  const bool negative = input[at] == '-';
  if (input[at] == '-' || input[at] == '+') {
    ++at;
  }
  if (at == input.size()) {
    return {-1, 0, at};
  }
  std::uint64_t value = 0;
  const std::size_t first_digit = at;
  for (; at < input.size() && input[at] >= '0' && input[at] <= '9'; ++at) {
    value = (value * 10 + static_cast<std::uint64_t>(input[at] - '0')) % modulus;
  }
  if (at == first_digit) {
    return {0, 0, at};
  }
  if (negative) {
    // A minus sign wraps the value: "-1" gives 4294967295.
    value = (modulus - value) % modulus;
  }
  return {1, static_cast<std::uint32_t>(value), at};
}
