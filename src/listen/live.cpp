#include "listen/live.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "listen/capture_notices.h"
#include "listen/display.h"
#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"
#include "listen/notes.h"
#include "listen/plain_output.h"
#include "listen/steadier.h"
#include "listen/tunings.h"
#include "listen/view_chooser.h"

namespace {
using Clock = LiveSeams::Clock;

constexpr unsigned int RATE = LIVE_RATE;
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
  Display(const Options& options, const DisplayStyle& style, const LiveSeams& seams)
      : options_(options),
        style_(style),
        seams_(seams),
        strings_(options.tuning->notes.size()),
        drawn_at_(seams.now()) {}

  void add(const PitchReading& reading) {
    steadier_.add(reading);
    chooser_.add(reading);
  }

  void add(const StrumReading& reading) {
    strings_.add(reading);
    chooser_.add(reading);
  }

  void set_status(std::string status) { status_ = std::move(status); }

  // The sound input is away: no note is heard, whatever was heard last.
  void hear_nothing() {
    steadier_ = Steadier{};
    strings_ = StrumSteadier(options_.tuning->notes.size());
  }

  // s: the needle or the strobe, in the single string's view.
  void toggle_view() {
    if (!strum_shown()) {
      frame_.view = frame_.view == View::needle ? View::strobe : View::needle;
    }
  }

  // m: the other view, kept from then on (with --strum there is only the strum view).
  void switch_view() {
    if (!options_.strum) {
      chooser_.choose(!chooser_.strum());
    }
  }

  // Draws the frame for the audio heard up to `seconds`, unless it is the one on the screen.
  void draw(double seconds, Clock::time_point now) {
    std::string text;
    if (strum_shown()) {
      const StrumFrame frame{strings_.shown(seconds), !options_.strum, status_};
      text = render_strum_frame(frame, *options_.tuning, options_.a4, style_);
    } else {
      frame_.frequency = steadier_.shown(seconds);
      frame_.status = status_;
      if (frame_.frequency) {
        const double cents = name_note(*frame_.frequency, options_.a4).cents;
        frame_.strobe_phase = advance_strobe(
            frame_.strobe_phase, cents, std::chrono::duration<double>(now - drawn_at_).count());
      }
      text = render_frame(frame_, *options_.tuning, options_.a4, style_);
    }
    drawn_at_ = now;
    if (text != on_screen_) {
      static_cast<void>(seams_.write(text));
      on_screen_ = std::move(text);
    }
  }

 private:
  bool strum_shown() const { return options_.strum || chooser_.strum(); }

  const Options& options_;
  DisplayStyle style_;
  const LiveSeams& seams_;
  Steadier steadier_;
  StrumSteadier strings_;
  ViewChooser chooser_;
  Frame frame_;
  std::string status_;
  std::string on_screen_;
  Clock::time_point drawn_at_;
};

// The engines live listening feeds: the single-note engine unless --strum, the strum engine with
// --strum or for the display (which moves to the strum view by itself when several strings
// sound). Plain lines without --strum need the single-note engine alone.
struct Engines {
  std::optional<PitchEngine> single;
  std::optional<StrumEngine> strum;
  std::vector<PitchReading> single_readings;
  std::vector<StrumReading> strum_readings;

  void feed(std::span<const float> samples) {
    single_readings.clear();
    strum_readings.clear();
    if (single) {
      single->feed(samples, single_readings);
    }
    if (strum) {
      strum->feed(samples, strum_readings);
    }
  }

  void skip(std::size_t frames) {
    if (single) {
      single->skip(frames);
    }
    if (strum) {
      strum->skip(frames);
    }
  }
};

// Hands the readings to the display, or writes them as plain lines; false once the reader of
// the lines has gone away.
bool show(const Engines& engines, const Options& options, std::span<const double> open_strings,
          std::optional<Display>& display, const LiveSeams& seams) {
  for (const PitchReading& reading : engines.single_readings) {
    if (display) {
      display->add(reading);
    } else if (!seams.write(plain_line(reading, options.a4, *options.tuning))) {
      return false;
    }
  }
  for (const StrumReading& reading : engines.strum_readings) {
    if (display) {
      display->add(reading);
      continue;
    }
    const std::string line = strum_line(reading, open_strings);
    if (!line.empty() && !seams.write(line)) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::optional<DisplayStyle> live_screen(const Options& options, bool output_is_terminal,
                                        const char* term, const char* no_color,
                                        const char* colorterm, bool utf8) {
  if (options.plain || !output_is_terminal || !terminal_takes_display(term)) {
    return std::nullopt;
  }
  return display_style(term, no_color, colorterm, utf8);
}

int listen_live(const Options& options, const LiveSeams& seams) {
  std::optional<Display> display;
  if (seams.display) {
    display.emplace(options, *seams.display, seams);
    static_cast<void>(seams.write(display_start()));
  }

  const std::vector<double> open_strings = string_pitches(*options.tuning, options.a4);
  Engines engines;
  if (!options.strum) {
    engines.single.emplace(RATE);
  }
  if (options.strum || display) {
    engines.strum.emplace(RATE, open_strings);
  }
  CaptureNotices notices;
  std::vector<float> samples;
  // Frames of audio since listening began, holes included.
  std::uint64_t heard = 0;
  Clock::time_point next_frame = seams.now();
  bool output_open = true;
  while (output_open && !seams.stop_requested()) {
    bool quit = false;
    while (const std::optional<char> key = seams.key()) {
      if (*key == 'q' || *key == 'Q') {
        quit = true;
      } else if ((*key == 's' || *key == 'S') && display) {
        display->toggle_view();
      } else if ((*key == 'm' || *key == 'M') && display) {
        display->switch_view();
      }
    }
    if (quit) {
      break;
    }

    int wait_ms = PLAIN_WAIT_MS;
    if (display) {
      const Clock::time_point now = seams.now();
      if (now >= next_frame) {
        display->draw(static_cast<double>(heard) / RATE, now);
        // A frame late by more than one is not made up for: the next comes a frame after this.
        next_frame += FRAME;
        if (next_frame <= now) {
          next_frame = now + FRAME;
        }
      }
      wait_ms =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_frame - now).count());
    }

    samples.clear();
    const CaptureRead read = seams.read_sound(samples, std::max(wait_ms, 1));
    if (const std::optional<std::string> line = notices.after(read)) {
      seams.say(*line);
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
      engines.skip(read.lost);
      heard += read.lost;
    }
    if (samples.empty()) {
      continue;
    }
    engines.feed(samples);
    heard += samples.size();
    // The reader has gone away: nothing more to do.
    output_open = show(engines, options, open_strings, display, seams);
  }
  if (display) {
    static_cast<void>(seams.write(display_end()));
  }
  return 0;
}
