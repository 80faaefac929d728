// A playback device as the tone feeder drives it: 48 kHz, mono, 16-bit, written without ever
// blocking on a full buffer. AlsaPcm is the real one; tests script their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class SoundDevice {
 public:
  static constexpr unsigned int RATE = 48000;

  // What the device holds at the moment.
  struct Fill {
    std::size_t room;    // frames that can be written now without waiting
    std::size_t queued;  // frames written and not played yet; 0 once the stream ran dry
    bool running;        // false once the stream has played all it was given, or was stopped
  };

  SoundDevice() = default;
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;
  virtual ~SoundDevice() = default;

  // Each call below returns false when the device failed; `error()` then says why, and the
  // device should be closed.

  // Opens the device, its stream stopped; on failure it stays closed.
  virtual bool open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;

  // Makes a stream that was stopped or ran dry ready to start again, then says what the device
  // holds. Called before each round of writing.
  virtual bool restart_and_measure(Fill& fill) = 0;

  // Writes what fits of `frames` (all of it when the fill gave room for it) and starts the
  // stream if it is not running; `written` is how many frames were taken.
  virtual bool write(std::span<const std::int16_t> frames, std::size_t& written) = 0;

  // Drops whatever is queued and stops the stream until `restart_and_measure` is next called.
  virtual bool stop() = 0;

  // Waits until everything written has been played, however long that takes.
  virtual bool drain() = 0;

  virtual const std::string& error() const = 0;
};
