// The sound output: the command loop asks for tones and says when no tone follows; a thread of
// its own runs the tone feeder, so that a sound server that stops answering never holds up the
// command loop: every tone keeps its time whether or not the server takes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tones/sound_device.h"
#include "tones/tone_feeder.h"

class TonePlayer {
 public:
  // Starts the feeding thread, which opens the device at once. `say` is called on that thread.
  TonePlayer(std::unique_ptr<SoundDevice> device, ToneFeeder::Say say);
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  // Only once `close` has returned true: until then the thread may still be using it.
  ~TonePlayer() = default;

  // Beep: asks for the tone and waits until at most TONE_TAIL of it is left to play, or until
  // its time is up when the device does not say so (none, one still opening, or one that stopped
  // taking sound).
  void play(std::uint32_t frequency, std::uint32_t duration);

  // Nothing more is waiting in the input: the last tone asked for ends into silence.
  void no_tone_follows();

  // The program ends: the last tone is heard to its end, unless the server has stopped taking
  // sound; then the feeding thread is left behind. A device still opening is waited for up to a
  // second. True when the output closed in time.
  bool close();

  // The device, for tests to look at once the player has closed.
  const SoundDevice& device() const { return *device_; }

 private:
  void run();

  std::unique_ptr<SoundDevice> device_;
  ToneFeeder feeder_;  // the feeding thread's own

  // Shared with the feeding thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable ordered_;   // the command loop asked for something
  std::condition_variable progress_;  // a tone is nearly played, or the output has closed
  std::deque<ToneOrder> orders_;
  std::uint64_t tones_asked_ = 0;
  std::uint64_t nearly_played_ = 0;           // the last tone with at most TONE_TAIL left
  SoundClock::time_point nearly_played_end_;  // when that tone ends
  SoundClock::time_point sound_ends_;         // when the feeder expects its sound to end
  bool fed_ = false;                          // the device was opened (or not) and fed
  bool closed_ = false;

  // The command loop's own: when the last tone it asked for ends, as the tones' own time and as
  // the device last said.
  SoundClock::time_point scheduled_end_;
  SoundClock::time_point last_end_;

  std::thread thread_;  // last: started once everything above is made
};
