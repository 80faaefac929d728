// alsa-lib's `default` playback device as the tone output drives it: 48 kHz, mono, 16-bit,
// written without ever blocking on a full buffer. alsa-lib's `default` is whatever the machine
// plays sound through: PulseAudio, PipeWire or a bare sound card.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class AlsaPcm {
 public:
  static constexpr unsigned int RATE = 48000;

  AlsaPcm() = default;
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;
  ~AlsaPcm() { close(); }

  // What the device holds at the moment.
  struct Fill {
    std::size_t room;    // frames that can be written now without waiting
    std::size_t queued;  // frames written and not played yet; 0 once the stream ran dry
    bool running;        // false once the stream has played all it was given, or was stopped
  };

  // Each call below returns false when the device failed; `error()` then says why, and the
  // device should be closed.

  // Opens the device, ready to start at the first write; on failure it stays closed.
  bool open();
  void close();
  bool is_open() const { return pcm_ != nullptr; }

  // A stream that ran dry or was stopped is made ready to start again here.
  bool fill(Fill& fill);

  // Writes what fits of `frames` (all of it when `fill` gave room for it) and starts the stream
  // if it is not running; `written` is how many frames were taken.
  bool write(std::span<const std::int16_t> frames, std::size_t& written);

  // Drops whatever is queued and stops the stream (PulseAudio then corks it) until `fill` is
  // next called.
  bool stop();

  // Waits until everything written has been played, however long that takes.
  bool drain();

  const std::string& error() const { return error_; }

 private:
  bool check(int result, const char* what);
  bool set_start_threshold();

  snd_pcm_t* pcm_ = nullptr;
  std::size_t buffer_frames_ = 0;
  std::string error_;
};
