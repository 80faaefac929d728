#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/alsa_pcm.h"
#include "platform/console_services.h"
#include "platform/tone_output.h"
#include "tones/tone_player.h"

namespace {
// A failed write to stderr has nowhere else to be reported.
void say_on_stderr(std::string_view line) {
  static_cast<void>(
      std::fprintf(stderr, "quorvelandis: %.*s\n", static_cast<int>(line.size()), line.data()));
}

// Destroyed only once it has closed: at the exit its thread may still be waiting on a server that
// stopped answering, and the process then ends around it.
TonePlayer* tone_output = nullptr;
}  // namespace

void open_tone_output() {
  tone_output = new TonePlayer(std::make_unique<AlsaPcm>(), say_on_stderr);
}

void no_tone_follows() { tone_output->no_tone_follows(); }

void close_tone_output() {
  if (tone_output->close()) {
    delete tone_output;
    tone_output = nullptr;
  }
}

void Beep(std::uint32_t frequency, std::uint32_t duration) {
  if (duration > 0) {
    tone_output->play(frequency, duration);
  }
}
