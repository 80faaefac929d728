/*
 * Builds the result piece by piece: it finds each "%lu" from where the last one ended and writes
 * the next value in its place.
 */
#include "console/text_format.h"

std::string format_text(std::string_view text, std::initializer_list<std::uint32_t> values) {
  constexpr std::string_view conversion = "%lu";
  std::string result;
  const auto* value = values.begin();
  for (std::size_t start = 0;;) {
    const std::size_t found = text.find(conversion, start);
    // Once the values run out, the remainder is copied verbatim, any further "%lu" included.
    if (found == std::string_view::npos || value == values.end()) {
      result.append(text.substr(start));
      return result;
    }
    result.append(text.substr(start, found - start));
    result.append(std::to_string(*value++));
    start = found + conversion.size();
  }
}
