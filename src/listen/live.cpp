#include "listen/live.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listen/capture_notices.h"
#include "listen/display.h"
#include "listen/notes.h"
#include "listen/pitch_engine.h"
#include "listen/plain_output.h"
#include "listen/steadier.h"
#include "platform/capture.h"
#include "platform/terminal.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr unsigned int RATE = 48000;
// The display is drawn 25 times a second.
constexpr std::chrono::milliseconds FRAME{40};
// Plain lines wait on the sound input at most this long between looks at the keys and signals.
constexpr int PLAIN_WAIT_MS = 40;

// What the display's last row says while the sound input is away.
std::string status_of(const std::string& line) {
  return line.find("lost") != std::string::npos ? "sound input lost; waiting for it"
                                                : "no sound input; looking for one";
}

class Display {
 public:
  Display(const Options& options, const DisplayStyle& style) : options_(options), style_(style) {}

  void add(const PitchReading& reading) { steadier_.add(reading); }

  void set_status(std::string status) { frame_.status = std::move(status); }

  // The sound input is away: no note is heard, whatever was heard last.
  void hear_nothing() { steadier_ = Steadier{}; }

  void toggle_view() { frame_.view = frame_.view == View::needle ? View::strobe : View::needle; }

  // Draws the frame for the audio heard up to `seconds`, unless it is the one on the screen.
  void draw(double seconds, Clock::time_point now) {
    frame_.frequency = steadier_.shown(seconds);
    if (frame_.frequency) {
      const double cents = name_note(*frame_.frequency, options_.a4).cents;
      frame_.strobe_phase = advance_strobe(frame_.strobe_phase, cents,
                                           std::chrono::duration<double>(now - drawn_at_).count());
    }
    drawn_at_ = now;
    std::string text = render_frame(frame_, *options_.tuning, options_.a4, style_);
    if (text != on_screen_) {
      static_cast<void>(Terminal::write(text));
      on_screen_ = std::move(text);
    }
  }

 private:
  const Options& options_;
  DisplayStyle style_;
  Steadier steadier_;
  Frame frame_;
  std::string on_screen_;
  Clock::time_point drawn_at_ = Clock::now();
};
}  // namespace

int listen_live(const Options& options) {
  Terminal terminal;
  const char* term = Terminal::type();
  std::optional<Display> display;
  if (!options.plain && Terminal::output_is_terminal() && terminal_takes_display(term)) {
    display.emplace(options, display_style(term, std::getenv("NO_COLOR"), std::getenv("COLORTERM"),
                                           Terminal::utf8()));
    static_cast<void>(Terminal::write(display_start()));
  }

  Capture capture(RATE);
  PitchEngine engine(capture.sample_rate());
  CaptureNotices notices;
  std::vector<float> samples;
  std::vector<PitchReading> readings;
  // Frames of audio since listening began, holes included.
  std::uint64_t heard = 0;
  Clock::time_point next_frame = Clock::now();
  bool output_open = true;
  while (output_open && !terminal.stop_requested()) {
    bool quit = false;
    while (const std::optional<char> key = terminal.key()) {
      if (*key == 'q' || *key == 'Q') {
        quit = true;
      } else if ((*key == 's' || *key == 'S') && display) {
        display->toggle_view();
      }
    }
    if (quit) {
      break;
    }

    int wait_ms = PLAIN_WAIT_MS;
    if (display) {
      const Clock::time_point now = Clock::now();
      if (now >= next_frame) {
        display->draw(static_cast<double>(heard) / RATE, now);
        // A frame late by more than one is not made up for.
        next_frame = std::max(next_frame + FRAME, now);
      }
      wait_ms =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_frame - now).count());
    }

    samples.clear();
    const CaptureRead read = capture.read(samples, std::max(wait_ms, 1));
    if (const std::optional<std::string> line = notices.after(read)) {
      static_cast<void>(std::fputs(line->c_str(), stderr));
      if (display) {
        display->set_status(status_of(*line));
      }
    }
    if (display && read.running) {
      display->set_status({});
    } else if (display) {
      display->hear_nothing();
    }
    if (read.lost > 0) {
      engine.skip(read.lost);
      heard += read.lost;
    }
    if (samples.empty()) {
      continue;
    }
    readings.clear();
    engine.feed(samples, readings);
    heard += samples.size();
    for (const PitchReading& reading : readings) {
      if (display) {
        display->add(reading);
      } else if (!Terminal::write(plain_line(reading, options.a4, *options.tuning))) {
        // The reader has gone away: nothing more to do.
        output_open = false;
        break;
      }
    }
  }
  if (display) {
    static_cast<void>(Terminal::write(display_end()));
  }
  return 0;
}
