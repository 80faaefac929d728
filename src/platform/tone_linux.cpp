#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/alsa_pcm.h"
#include "platform/console_services.h"
#include "platform/tone_output.h"
#include "platform/tone_synth.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned int RATE = AlsaPcm::RATE;

// Beep returns when at most this much of its tone is left to play. The next tone must be queued
// before this one ends for the two to follow with no gap, and the tuner (or the whole machine)
// can be kept from the processor for 100 ms and more at any moment: the tail is what covers
// that. It is also how far ahead of the sound the command loop may run.
constexpr milliseconds TAIL{200};
// Sound that would play this much later than its turn is dropped rather than played late, so a
// server that stopped taking sound for longer than the device buffer holds does not leave the
// tones behind the command loop for good. It is longer than the stalls (100 ms and more) that
// the buffer rides out without losing a sample.
constexpr milliseconds LATE{250};
// With no sound device, tones look for one again at most this often.
constexpr std::chrono::seconds RETRY{1};
// The device is topped up once this much room has come free: in a long tone the thread wakes
// five times a second and keeps 300 ms or more queued in the device's 500 ms.
constexpr milliseconds REFILL{200};
// At the exit, how long past the last tone's end a server that stopped taking sound is waited for.
constexpr milliseconds EXIT_GRACE{250};
// How long an ending stream that is still running must read no delay to count as played out.
constexpr milliseconds SETTLE{150};
// The first block written to a stream out of silence, which starts it: 20 ms.
constexpr std::size_t START_FRAMES = 960;

Clock::duration frames_to_time(std::uint64_t frames) {
  return std::chrono::microseconds(frames * 1000000 / RATE);
}

std::uint64_t time_to_frames(Clock::duration time) {
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
  return microseconds > 0 ? static_cast<std::uint64_t>(microseconds) * RATE / 1000000 : 0;
}

// A failed write to stderr has nowhere else to be reported.
void say(const char* what, const std::string& why, const char* outcome) {
  static_cast<void>(std::fprintf(stderr, "quorvelandis: %s: %s; %s\n", what, why.c_str(), outcome));
}

// The sound output. The command loop asks for tones (Beep) and says when no tone follows; one
// thread of its own feeds the device, so that a sound server that stops answering never holds
// up the command loop: every tone keeps its time whether or not the server takes it.
class ToneOutput {
 public:
  ToneOutput() : feeder_([this] { feed(); }) {}
  ToneOutput(const ToneOutput&) = delete;
  ToneOutput& operator=(const ToneOutput&) = delete;
  ~ToneOutput() = default;

  // Beep: asks for the tone and waits until at most TAIL of it is left to play, or until its
  // time is up when the device cannot play it.
  void play(std::uint32_t frequency, std::uint32_t duration);

  // Nothing more is waiting in the input: the last tone ends into silence.
  void no_tone_follows();

  // The program ends: the last tone is heard to its end, unless the server has stopped taking
  // sound; then the feeding thread is left behind. True when the output closed in time.
  bool close();

 private:
  struct Tone {
    std::uint32_t frequency;
    std::uint32_t duration;
    Clock::time_point asked;
    std::uint64_t number;
  };

  // Where the sound output stands; only the feeding thread reads or changes it.
  enum class Sound {
    untried,  // no device was opened yet: the first tone that finds none says so
    silent,   // no device: tones keep their time in silence and look for one now and then
    idle,     // the device is open and its stream stopped: waiting for a tone
    playing,  // a tone is being fed to the device
    stalled,  // as playing, but the device stopped taking sound in time: said once, until the
              // stream next stops
    ending,   // the last tone fades out and plays to its end, then the stream stops
  };

  // What a round of feeding came to: how long the thread may sleep before it must look again
  // (nothing: until the next order), and, once the tone has at most TAIL left to play, how long.
  struct Fed {
    std::optional<Clock::duration> wait;
    std::optional<Clock::duration> nearly_played;
  };

  void feed();
  void begin(const Tone& tone, Clock::time_point now);
  bool ready(Clock::time_point now, AlsaPcm::Fill& fill);
  Fed top_up(Clock::time_point now);
  bool write_pending();
  void skip_late_frames(Clock::time_point now, std::size_t queued);
  bool try_open(Clock::time_point now);
  void lose(const std::string& why);
  void say_stalled();

  // Shared with the command loop, under mutex_.
  std::mutex mutex_;
  std::condition_variable orders_;    // the command loop asked for something
  std::condition_variable progress_;  // a tone is nearly played, or the output has closed
  std::optional<Tone> asked_tone_;
  bool silence_asked_ = false;
  bool closing_asked_ = false;
  bool closed_ = false;
  std::uint64_t tones_asked_ = 0;
  std::uint64_t nearly_played_ = 0;      // the number of the last tone with at most TAIL left
  Clock::time_point nearly_played_end_;  // when that tone ends

  // The command loop's own: when the last tone it asked for ends, as the tones' own time and as
  // the device last said.
  Clock::time_point scheduled_end_;
  Clock::time_point last_end_;

  // The feeding thread's own.
  Sound sound_ = Sound::untried;
  Clock::time_point next_try_;
  AlsaPcm pcm_;
  ToneSynth synth_{RATE};
  std::uint64_t tone_number_ = 0;
  std::uint64_t nearly_played_told_ = 0;
  std::uint64_t tone_frames_ = 0;
  Clock::time_point tone_start_;                  // when the tone's first frame is due to play
  std::optional<Clock::time_point> quiet_since_;  // an ending stream has read no delay since
  std::vector<std::int16_t> pending_;             // rendered and not yet taken by the device
  std::thread feeder_;
};

void ToneOutput::play(std::uint32_t frequency, std::uint32_t duration) {
  const auto asked = Clock::now();
  // When the tone ends if every tone so far kept its time: tones asked for back to back follow
  // one another's ends, not the moments they were asked for.
  scheduled_end_ = std::max(asked, scheduled_end_) + milliseconds(duration);
  std::unique_lock lock(mutex_);
  const std::uint64_t number = ++tones_asked_;
  asked_tone_ = Tone{frequency, duration, asked, number};
  orders_.notify_one();
  // The device's word that at most TAIL is left, or, when it does not come (no device, or one
  // that stopped taking sound), the tone's full length.
  const bool nearly_played = progress_.wait_until(lock, asked + milliseconds(duration),
                                                  [&] { return nearly_played_ >= number; });
  last_end_ = nearly_played ? nearly_played_end_ : scheduled_end_;
  lock.unlock();
  // A device that reports progress it has not made (a sound server that froze) must not hurry
  // the command loop: it never runs more than TAIL ahead of the tones' own time.
  std::this_thread::sleep_until(scheduled_end_ - TAIL);
}

void ToneOutput::no_tone_follows() {
  const std::scoped_lock lock(mutex_);
  silence_asked_ = true;
  orders_.notify_one();
}

bool ToneOutput::close() {
  std::unique_lock lock(mutex_);
  closing_asked_ = true;
  orders_.notify_one();
  const auto deadline = std::max(Clock::now(), last_end_) + EXIT_GRACE;
  if (!progress_.wait_until(lock, deadline, [this] { return closed_; })) {
    return false;
  }
  lock.unlock();
  feeder_.join();
  return true;
}

void ToneOutput::feed() {
  // Opened at start-up so that the first tone need not wait for it.
  try_open(Clock::now());
  std::unique_lock lock(mutex_);
  std::optional<Clock::duration> wait;
  bool closing = false;
  for (;;) {
    const auto ordered = [this] { return asked_tone_ || silence_asked_ || closing_asked_; };
    if (wait) {
      orders_.wait_for(lock, *wait, ordered);
    } else {
      orders_.wait(lock, ordered);
    }
    const std::optional<Tone> tone = std::exchange(asked_tone_, std::nullopt);
    const bool silence = std::exchange(silence_asked_, false);
    closing = std::exchange(closing_asked_, false) || closing;
    lock.unlock();

    const auto now = Clock::now();
    if ((silence || closing) && (sound_ == Sound::playing || sound_ == Sound::stalled)) {
      synth_.end_into_silence();
      sound_ = Sound::ending;
    }
    if (tone) {
      // What the tone before still has to write goes in first: a thread kept from the
      // processor past its top-up must not cut it short.
      top_up(now);
      begin(*tone, now);
    }
    const Fed fed = top_up(now);
    wait = fed.wait;
    bool closed = closing && !wait;
    if (closing && sound_ == Sound::ending && pending_.empty() && synth_.frames_left() == 0) {
      // At the exit the last tone is heard to its end, as the server says, not as a guess:
      // the command loop waits for this no longer than the tone's end and EXIT_GRACE.
      static_cast<void>(pcm_.drain());
      closed = true;
    }
    if (closed) {
      pcm_.close();
    }

    lock.lock();
    if (fed.nearly_played) {
      nearly_played_ = tone_number_;
      nearly_played_end_ = now + *fed.nearly_played;
      progress_.notify_all();
    }
    if (closed) {
      closed_ = true;
      progress_.notify_all();
      return;
    }
  }
}

void ToneOutput::begin(const Tone& tone, Clock::time_point now) {
  AlsaPcm::Fill fill{};
  if (!ready(now, fill)) {
    return;
  }
  // The end held back from the tone before (its last few milliseconds) follows on without a
  // fade. A tone whose time was up before the device took all of it is cut short.
  if (synth_.frames_before_end() == 0) {
    const std::size_t before = pending_.size();
    pending_.resize(before + synth_.frames_left());
    synth_.render(std::span(pending_).subspan(before));
  } else {
    say_stalled();
  }
  synth_.begin_tone(tone.frequency, tone.duration);
  tone_number_ = tone.number;
  tone_frames_ = synth_.frames_left();
  // Its turn comes when what is queued has played.
  tone_start_ = now + frames_to_time(fill.queued + pending_.size());
  if (sound_ != Sound::stalled) {
    sound_ = Sound::playing;
  }
}

// Gets the device ready for a tone, opening it if need be. A device lost while the tuner waited
// for a key is looked for again at once, so that the tone can still sound in full.
bool ToneOutput::ready(Clock::time_point now, AlsaPcm::Fill& fill) {
  if (pcm_.is_open() && !pcm_.fill(fill)) {
    lose(pcm_.error());
  }
  if (pcm_.is_open()) {
    return true;
  }
  if (try_open(now) && pcm_.fill(fill)) {
    return true;
  }
  if (sound_ == Sound::untried) {
    say("no sound output", pcm_.error(), "tones will be silent");
  }
  pcm_.close();
  sound_ = Sound::silent;
  return false;
}

bool ToneOutput::try_open(Clock::time_point now) {
  if (now < next_try_) {
    return false;
  }
  next_try_ = now + RETRY;
  if (!pcm_.open()) {
    return false;
  }
  synth_ = ToneSynth(RATE);
  pending_.clear();
  sound_ = Sound::idle;
  return true;
}

// The device failed in mid-run: one line, silence, and another look for it at the next tone.
void ToneOutput::lose(const std::string& why) {
  say("sound output lost", why, "tones will be silent until it is back");
  pcm_.close();
  next_try_ = {};  // at once
  sound_ = Sound::silent;
}

// Said once each time the device falls behind, until its stream next stops.
void ToneOutput::say_stalled() {
  if (sound_ != Sound::playing) {
    return;
  }
  say("sound output lost", "the sound server stopped taking sound",
      "tones will be silent until it is back");
  sound_ = Sound::stalled;
}

bool ToneOutput::write_pending() {
  std::size_t written = 0;
  if (!pcm_.write(pending_, written)) {
    return false;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

// Writes as much of the tone as the device has room for, and says when to look again.
ToneOutput::Fed ToneOutput::top_up(Clock::time_point now) {
  if (sound_ != Sound::playing && sound_ != Sound::stalled && sound_ != Sound::ending) {
    return {};
  }
  AlsaPcm::Fill fill{};
  if (!pcm_.fill(fill)) {
    lose(pcm_.error());
    return {};
  }
  skip_late_frames(now, fill.queued);
  std::size_t room = fill.room;
  std::size_t queued = fill.queued;
  for (;;) {
    const std::size_t before = pending_.size();
    if (!write_pending()) {
      lose(pcm_.error());
      return {};
    }
    const std::size_t written = before - pending_.size();
    room -= std::min(room, written);
    queued += written;
    const std::uint64_t writable = synth_.frames_before_end();
    if (!pending_.empty() || room == 0 || writable == 0) {
      break;
    }
    // Out of silence a short first block starts the sound at once; after that each top-up is
    // one write, as few wake-ups of the sound server's client as can be.
    const std::size_t block = queued == 0 ? START_FRAMES : room;
    pending_.resize(std::min<std::uint64_t>({writable, room, block}));
    synth_.render(pending_);
  }

  const std::uint64_t unwritten = pending_.size() + synth_.frames_left();
  const Clock::duration to_end = frames_to_time(queued + unwritten);
  if (sound_ == Sound::ending) {
    // Played to its end when the stream has run dry. PulseAudio's plugin can read no delay
    // while a frozen server still holds sound, so a stream still running is taken at its word
    // only after it has read no delay for SETTLE (some devices never run dry on their own).
    const bool drained = unwritten == 0 && queued == 0;
    if (!drained) {
      quiet_since_.reset();
    } else if (!quiet_since_) {
      quiet_since_ = now;
    }
    if (!drained || (fill.running && now - *quiet_since_ < SETTLE)) {
      return {std::clamp<Clock::duration>(to_end, milliseconds(10), SETTLE), std::nullopt};
    }
    quiet_since_.reset();
    if (pcm_.stop()) {
      sound_ = Sound::idle;
    } else {
      lose(pcm_.error());
    }
    return {};
  }
  Fed fed;
  // Only a tone the device has taken whole can be nearly played.
  const bool taken = pending_.empty() && synth_.frames_before_end() == 0;
  if (taken && to_end <= TAIL && nearly_played_told_ < tone_number_) {
    nearly_played_told_ = tone_number_;
    fed.nearly_played = to_end;
  }
  if (to_end > TAIL) {
    fed.wait = to_end - TAIL;
  }
  if (synth_.frames_before_end() > 0 || !pending_.empty()) {
    fed.wait = std::min(fed.wait.value_or(REFILL), Clock::duration(REFILL));
  }
  if (fed.wait) {
    fed.wait = std::max<Clock::duration>(*fed.wait, milliseconds(1));
  }
  return fed;
}

// Frames that would play more than LATE after their turn are dropped, the tone going on from
// the first that is still in time: the device stopped taking sound for longer than it holds.
void ToneOutput::skip_late_frames(Clock::time_point now, std::size_t queued) {
  const std::uint64_t position = tone_frames_ - synth_.frames_left();
  const auto due = tone_start_ + frames_to_time(position);
  const auto plays = now + frames_to_time(queued + pending_.size());
  if (plays - due <= LATE || synth_.frames_before_end() == 0) {
    return;
  }
  say_stalled();
  std::vector<std::int16_t> dropped(START_FRAMES);
  for (std::uint64_t late = time_to_frames(plays - due); late > 0;) {
    const std::size_t count = synth_.render(std::span(dropped).first(
        std::min<std::uint64_t>({late, dropped.size(), synth_.frames_before_end()})));
    if (count == 0) {
      break;
    }
    late -= count;
  }
}

// Destroyed only once it has closed: at the exit its thread may still be waiting on a server that
// stopped answering, and the process then ends around it.
ToneOutput* tone_output = nullptr;
}  // namespace

void open_tone_output() { tone_output = new ToneOutput; }

void no_tone_follows() { tone_output->no_tone_follows(); }

// alsa-lib's own configuration goes with the process: freed by hand, it would strand what
// PipeWire's alsa-lib plugin still holds after its device is closed, and leak checkers would
// count that against the tuner.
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
