#include <chrono>
#include <thread>

#include "console_services.h"
#include "tone_output.h"

void open_tone_output() {}

void end_tone_into_silence() {}

void close_tone_output() {}

// Without a sound engine a tone keeps its time in silence, so the program's rhythm is the same.
void Beep(std::uint32_t /*frequency*/, std::uint32_t duration) {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(duration));
}
