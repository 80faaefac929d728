// The feeding of tones to a sound device, with no thread and no clock of its own: the tone
// output's thread hands it the command loop's orders in the order given and runs it a round at a
// time, and tests drive it with a scripted device and clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tones/sound_device.h"
#include "tones/tone_synth.h"

using SoundClock = std::chrono::steady_clock;

// Beep returns when at most this much of its tone is left to play. The next tone must be queued
// before this one ends for the two to follow with no gap, and the tuner (or the whole machine)
// can be kept from the processor for 100 ms and more at any moment: the tail is what covers
// that. It is also how far ahead of the sound the command loop may run.
inline constexpr std::chrono::milliseconds TONE_TAIL{200};

// What the command loop asks of the sound output, taken in the order given.
struct ToneOrder {
  enum class Kind {
    tone,             // the next tone
    no_tone_follows,  // nothing more is waiting in the input: the last tone ends into silence
    close,            // the program ends: the last tone is heard to its end
  };
  Kind kind = Kind::tone;
  std::uint32_t frequency = 0;
  std::uint32_t duration = 0;  // milliseconds
  // When the tone's turn comes by the command loop's own time: the end of the tone before it,
  // or the moment it was asked for after a pause.
  SoundClock::time_point due;
  std::uint64_t number = 0;  // the tones are numbered from 1 in the order asked
};

class ToneFeeder {
 public:
  using Now = std::function<SoundClock::time_point()>;
  using Say = std::function<void(std::string_view line)>;

  // `say` gets each line for the user (without the program's name); `now` is the clock.
  ToneFeeder(SoundDevice& device, Now now, Say say);

  // What a round came to.
  struct Round {
    // How long until the feeder must run again; nothing: not before the next order.
    std::optional<SoundClock::duration> wait;
    // The last tone that has at most TONE_TAIL left to play, and when it ends; 0 for none yet.
    std::uint64_t nearly_played = 0;
    SoundClock::time_point nearly_played_end;
    // When everything given so far would end if the device takes it as it should.
    SoundClock::time_point sound_ends;
    bool closed = false;  // the close was done: the device played to its end and is closed
  };

  // Opens the device ahead of the first tone, so that the tone need not wait for it.
  void start();

  // Takes an order, to be acted on in turn.
  void take(const ToneOrder& order);

  // Acts on the orders that can be acted on now and writes as much as the device has room for.
  Round feed();

 private:
  // Where the sound output stands.
  enum class Sound {
    untried,  // no device was opened yet: the first tone that finds none says so
    silent,   // no device: tones keep their time in silence and look for one now and then
    idle,     // the device is open and its stream stopped: waiting for a tone
    playing,  // a tone is being fed to the device
    stalled,  // as playing, but the device stopped taking sound in time: said once, until the
              // stream next stops
    ending,   // the last tone fades out and plays to its end, then the stream stops
  };

  bool sounding() const;
  bool wants_order() const;
  void act_on_orders(SoundClock::time_point now, std::size_t queued);
  void begin(const ToneOrder& tone, SoundClock::time_point now, std::size_t queued);
  bool ready(SoundClock::time_point now);
  bool start_held(std::size_t queued, std::size_t room) const;
  void top_up(SoundClock::time_point now, Round& round);
  std::optional<SoundClock::duration> settle(SoundClock::time_point now,
                                             const SoundDevice::Fill& fill, std::size_t queued,
                                             std::uint64_t unwritten);
  bool late(SoundClock::time_point now, std::size_t queued) const;
  SoundClock::duration lateness(SoundClock::time_point now, std::size_t queued) const;
  bool write_pending();
  void skip_late_frames(SoundClock::time_point now, std::size_t queued);
  bool try_open(SoundClock::time_point now);
  void lose();
  void say_stalled();
  void say(std::string_view what, std::string_view why, std::string_view outcome);

  SoundDevice& device_;
  Now now_;
  Say say_;
  std::deque<ToneOrder> orders_;
  SoundClock::time_point asked_end_;  // when the last tone taken ends by the command loop's time
  Sound sound_ = Sound::untried;
  bool closing_ = false;
  SoundClock::time_point next_try_;
  ToneSynth synth_{SoundDevice::RATE};
  std::uint64_t tone_number_ = 0;
  std::uint64_t nearly_played_told_ = 0;
  std::uint64_t tone_frames_ = 0;
  // How far behind the command loop's time the stream plays, as it was when the stream last
  // started out of silence: the device's own start-up is not lateness.
  SoundClock::duration lag_{};
  SoundClock::time_point tone_start_;                  // when the tone's first frame is due
  std::optional<SoundClock::time_point> quiet_since_;  // an ending stream has read no delay since
  std::vector<std::int16_t> pending_;                  // rendered and not yet taken by the device
};
