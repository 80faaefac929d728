// Live capture: the listener's one use of the machine's sound input. One variant per platform is
// linked in by the build: alsa-lib's `default` capture device on Linux (so PulseAudio's or
// PipeWire's default source), the wave input on Windows. The samples come as mono floats, full
// scale at ±1, at one fixed rate for the whole run, whatever device is behind them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What one call to Capture::read brought.
struct CaptureRead {
  std::size_t frames = 0;  // samples appended to the caller's buffer
  std::size_t lost = 0;    // frames of sound missed just before them (an overrun, the listener
                           // held back, the device gone in mid-run): time moves on by these
  bool running = false;    // a device is open and delivering sound at the end of this call
  std::string problem;     // set when an attempt to open the device failed in this call, or the
                           // device was lost: why, in a few words, for one line on stderr
};

class Capture {
 public:
  // Opens nothing yet: the first read looks for the device.
  explicit Capture(unsigned int sample_rate);
  // Closes the device, if one is open.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The frames a second of every sample read: the rate asked for at construction.
  unsigned int sample_rate() const;

  // Appends the sound that has arrived to `samples`, waiting at most `timeout_ms` for some.
  // With no device open it looks for one, at most once a second, and otherwise waits out the
  // timeout; a device that fails is closed, reported once in `problem`, and looked for again.
  CaptureRead read(std::vector<float>& samples, int timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
