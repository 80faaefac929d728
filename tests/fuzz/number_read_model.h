// A plain reference model of the number read that the `t` command uses, for the fuzz targets to
// check the real one against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

struct NumberReadModel {
  int result;            // 1, 0 or -1, as the real read returns
  std::uint32_t value;   // the number stored, when result is 1
  std::size_t consumed;  // bytes of the input used up; the rest is left for the next reads
};

// What reading a number from `input` does: white space skipped, one optional sign, decimal
// digits wrapping modulo 2^32, the stopping byte left unread.
NumberReadModel model_number_read(std::string_view input);
