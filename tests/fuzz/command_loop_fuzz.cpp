// The whole command loop over arbitrary input on the recording fake, against a model of what the
// input asks for: every tone at a key map frequency (or 37..2037 Hz in a random run) lasting the
// note interval in force, and no output but the help screen and the note interval messages.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "number_read_model.h"
#include "tuner/fake_console_services.h"

namespace {

constexpr std::uint32_t RANDOM = 0;  // a frequency drawn at random: any of 37..2037 Hz

// The model's record of one loop run: the result stays -1 unless a 'q' is met, since model_run
// sets it only there, to 1, and returns at once.
struct Run {
  int result = -1;
  std::string output;
  std::vector<Tone> tones;
  int clears = 0;
};

const std::string& help_screen() {
  static const std::string text = [] {
    std::ifstream file(std::string(EXPECTED_DIR) + "/help_screen.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  return text;
}

Run model_run(std::string_view input) {
  Run run;
  // The loop clears the screen and writes the help screen once before it reads any input, so that
  // is what an empty input expects.
  run.output = help_screen();
  run.clears = 1;
  // 400 ms is both the starting interval and the one that 'r' and a failed 't' go back to.
  std::uint32_t interval = 400;
  // `at` moves one byte per command, and for 't' also past the bytes the number read took, so a
  // number's digits are never read as commands.
  for (std::size_t at = 0; at < input.size();) {
    const char command = input[at++];
    switch (command) {
      case 'q':
        run.result = 1;
        return run;
      case 'c':
        ++run.clears;
        break;
      case 'i':
        ++run.clears;
        run.output += help_screen();
        break;
      case 's':
        for (const std::uint32_t frequency : {82U, 110U, 147U, 196U, 247U, 330U}) {
          run.tones.push_back({frequency, interval});
        }
        break;
      case 'R':
        run.tones.insert(run.tones.end(), 50, Tone{RANDOM, interval});
        break;
      case 'r':
        interval = 400;
        break;
      case 't': {
        run.output += "Enter note interval (milliseconds) ..\n";
        // The number read starts right after the 't': for "t 250\n" it skips the space, takes
        // "250" and consumes 4 bytes, leaving "\n" as the next command, which is no key and so
        // does nothing.
        const NumberReadModel number = model_number_read(input.substr(at));
        at += number.consumed;
        // Both failures reset the interval: -1 (only white space, or a sign at the end) and 0 (no
        // digit where one was needed).
        if (number.result == 1) {
          interval = number.value;
          run.output += "Note interval set to: " + std::to_string(interval) + " ms\n";
        } else {
          interval = 400;
          run.output += "Problem setting interval ... resetting to default\n";
        }
        break;
      }
      default:
        // keys[i] plays frequencies[i]; for example, 'A' sits at index 7 and plays 440 Hz, and any
        // byte not in keys is ignored.
        const std::string_view keys = "eadgbEoAk";
        const std::uint32_t frequencies[] = {82, 110, 147, 196, 247, 330, 659, 440, 1000};
        const std::size_t key = keys.find(command);
        if (key != std::string_view::npos) {
          run.tones.push_back({frequencies[key], interval});
        }
        break;
    }
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Run expected = model_run(input);
  const int result = run_tuner(input);
  const FakeConsole& console = fake_console();

  check(result == expected.result, "loop result");
  check(console.output == expected.output, "only the help screen and the interval messages");
  check(console.clears == expected.clears, "clears");
  check(console.tones.size() == expected.tones.size(), "tone count");
  // The tone-count check aborts on any mismatch first, so indexing console.tones here stays in
  // bounds.
  for (std::size_t tone = 0; tone < expected.tones.size(); ++tone) {
    const Tone& heard = console.tones[tone];
    const Tone& asked = expected.tones[tone];
    check(heard.duration == asked.duration, "tone length is the note interval in force");
    // A RANDOM (0) frequency in the model accepts any heard frequency from 37 to 2037 Hz.
    check(asked.frequency == RANDOM ? heard.frequency >= 37 && heard.frequency <= 2037
                                    : heard.frequency == asked.frequency,
          "tone frequency");
  }
  return 0;
}
