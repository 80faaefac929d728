// quorvelandis-listen: hears a string, through the sound input or in a sound file, and shows how
// far off it is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"
#include "listen/live.h"
#include "listen/options.h"
#include "listen/plain_output.h"
#include "listen/sound_file.h"
#include "listen/tunings.h"
#include "platform/listen/capture.h"
#include "platform/listen/standard_streams.h"
#include "platform/listen/terminal.h"

namespace {
constexpr int BAD_USAGE = 2;

// What to say when a file cannot be read: one line naming it; the status for it.
int file_error(const Options& options, const std::string& error) {
  const std::string name = *options.file == "-" ? "standard input" : *options.file;
  static_cast<void>(
      std::fprintf(stderr, "quorvelandis-listen: %s: %s\n", name.c_str(), error.c_str()));
  return BAD_USAGE;
}

// File mode: the file's readings as plain lines, as fast as they are made.
int read_file(const Options& options) {
  std::optional<PitchEngine> engine;
  std::vector<PitchReading> readings;
  const std::string error = read_sound_file(
      *options.file, [&](double sample_rate) { engine.emplace(sample_rate); },
      [&](std::span<const float> samples) {
        readings.clear();
        engine->feed(samples, readings);
        for (const PitchReading& reading : readings) {
          // A reader that has gone away ends the run quietly.
          if (!Terminal::write(plain_line(reading, options.a4, *options.tuning))) {
            return false;
          }
        }
        return true;
      });
  return error.empty() ? 0 : file_error(options, error);
}

// File mode with --strum: the file's strum readings as plain lines.
int read_strum_file(const Options& options) {
  const std::vector<double> open_strings = string_pitches(*options.tuning, options.a4);
  std::optional<StrumEngine> engine;
  std::vector<StrumReading> readings;
  const std::string error = read_sound_file(
      *options.file, [&](double sample_rate) { engine.emplace(sample_rate, open_strings); },
      [&](std::span<const float> samples) {
        readings.clear();
        engine->feed(samples, readings);
        for (const StrumReading& reading : readings) {
          const std::string line = strum_line(reading, open_strings);
          if (!line.empty() && !Terminal::write(line)) {
            return false;
          }
        }
        return true;
      });
  return error.empty() ? 0 : file_error(options, error);
}

// Live listening on this machine's terminal, sound input and clock.
int listen_here(const Options& options) {
  // Made before the capture starts its thread, which then holds the stop signals too.
  Terminal terminal;
  Capture capture(LIVE_RATE);
  const LiveSeams seams{
      .read_sound = [&capture](std::vector<float>& samples,
                               int timeout_ms) { return capture.read(samples, timeout_ms); },
      .key = [&terminal] { return terminal.key(); },
      .stop_requested = [&terminal] { return terminal.stop_requested(); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .write = [](std::string_view text) { return Terminal::write(text); },
      .say =
          [](std::string_view line) {
            static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
          },
      .display = live_screen(options, Terminal::output_is_terminal(), Terminal::type(),
                             std::getenv("NO_COLOR"), std::getenv("COLORTERM"), Terminal::utf8()),
  };
  return listen_live(options, seams);
}
}  // namespace

int main(int argc, char** argv) {
  // A closed or broken standard output is seen as a failed write, and the program ends quietly.
  prepare_standard_streams();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedOptions parsed = parse_options(arguments);
  if (!parsed.error.empty()) {
    static_cast<void>(std::fprintf(stderr, "quorvelandis-listen: %s\n", parsed.error.c_str()));
    return BAD_USAGE;
  }
  const Options& options = parsed.options;
  switch (options.action) {
    case Action::help:
      static_cast<void>(Terminal::write(help_text()));
      return 0;
    case Action::version:
      static_cast<void>(Terminal::write("quorvelandis-listen " QUORVELANDIS_VERSION "\n"));
      return 0;
    case Action::list_tunings:
      for (const Tuning& tuning : tunings()) {
        if (!Terminal::write(tuning_line(tuning) + "\n")) {
          break;
        }
      }
      return 0;
    case Action::listen:
      break;
  }
  if (!options.file) {
    return listen_here(options);
  }
  return options.strum ? read_strum_file(options) : read_file(options);
}
