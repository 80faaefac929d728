// What every fuzz target checks its model with.
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with `what` when `holds` is false.
inline void check(bool holds, const char* what) {
  if (!holds) {
    static_cast<void>(std::fprintf(stderr, "check failed: %s\n", what));
    std::abort();
  }
}
