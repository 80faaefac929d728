#include "tones/tone_feeder.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

namespace {
using std::chrono::milliseconds;

constexpr unsigned int RATE = SoundDevice::RATE;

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
// The soonest a device short of room is topped up again: a frozen server can report the same
// small delay round after round.
constexpr milliseconds SHORTEST_REFILL{10};
// How long an ending stream that is still running must read no delay to count as played out.
constexpr milliseconds SETTLE{150};
// A stream out of silence starts on a block of 150 ms, written whole: enough to ride out the
// tuner kept from the processor for 100 ms before its next write. Short tones are gathered until
// they make the block, or until no tone follows them. A part of the block written first would
// start the stream on that part alone, and the rest would follow only once the server has
// answered the start, which on a busy machine can take longer than the part lasts.
constexpr std::size_t START_BLOCK_FRAMES = 7200;

// Late frames are rendered into nothing this many at a time.
constexpr std::size_t DROP_FRAMES = 960;

SoundClock::duration frames_to_time(std::uint64_t frames) {
  return std::chrono::microseconds(frames * 1000000 / RATE);
}

std::uint64_t time_to_frames(SoundClock::duration time) {
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
  return microseconds > 0 ? static_cast<std::uint64_t>(microseconds) * RATE / 1000000 : 0;
}
}  // namespace

ToneFeeder::ToneFeeder(SoundDevice& device, Now now, Say say)
    : device_(device), now_(std::move(now)), say_(std::move(say)) {}

void ToneFeeder::say(std::string_view what, std::string_view why, std::string_view outcome) {
  std::string line(what);
  line.append(": ").append(why).append("; ").append(outcome);
  say_(line);
}

void ToneFeeder::start() {
  if (try_open(now_())) {
    sound_ = Sound::idle;
  }
}

void ToneFeeder::take(const ToneOrder& order) {
  if (order.kind == ToneOrder::Kind::tone) {
    asked_end_ = std::max(asked_end_, order.due + milliseconds(order.duration));
  }
  orders_.push_back(order);
}

bool ToneFeeder::sounding() const {
  return sound_ == Sound::playing || sound_ == Sound::stalled || sound_ == Sound::ending;
}

// The next order is acted on once the tone generator has rendered all it may of the tone before:
// what follows a tone decides how it ends.
bool ToneFeeder::wants_order() const { return !sounding() || synth_.frames_before_end() == 0; }

ToneFeeder::Round ToneFeeder::feed() {
  Round round;
  if (!sounding()) {
    act_on_orders(now_(), 0);
  }
  // Read after any opening of the device, which may take a while.
  const auto now = now_();
  round.sound_ends = now;
  if (sounding()) {
    top_up(now, round);
  }
  if (closing_ && !sounding()) {
    round.closed = true;
  }
  if (round.closed) {
    device_.close();
  }
  return round;
}

void ToneFeeder::act_on_orders(SoundClock::time_point now, std::size_t queued) {
  while (!orders_.empty() && wants_order()) {
    const ToneOrder order = orders_.front();
    orders_.pop_front();
    switch (order.kind) {
      case ToneOrder::Kind::tone:
        begin(order, now, queued);
        break;
      case ToneOrder::Kind::close:
        closing_ = true;
        [[fallthrough]];
      case ToneOrder::Kind::no_tone_follows:
        if (sound_ == Sound::playing || sound_ == Sound::stalled) {
          synth_.end_into_silence();
          sound_ = Sound::ending;
        }
        break;
    }
  }
}

void ToneFeeder::begin(const ToneOrder& tone, SoundClock::time_point now, std::size_t queued) {
  if (!sounding()) {
    if (!ready(now)) {
      return;  // no device: the tone keeps its time in silence
    }
    now = now_();
    queued = 0;
    pending_.clear();
    sound_ = Sound::playing;
  } else if (synth_.frames_left() > 0 && !late(now, queued)) {
    // The end held back from the tone before (its last few milliseconds) follows on without a
    // fade. Dropped with the rest of that tone when it is late.
    const std::size_t before = pending_.size();
    pending_.resize(before + synth_.frames_left());
    synth_.render(std::span(pending_).subspan(before));
  }
  const bool after_silence = synth_.after_silence();
  synth_.begin_tone(tone.frequency, tone.duration);
  tone_number_ = tone.number;
  tone_frames_ = synth_.frames_left();
  if (after_silence) {
    // Its turn comes when what is queued has played; the tones that follow it on keep to the
    // command loop's time from there.
    lag_ = now + frames_to_time(queued + pending_.size()) - tone.due;
  }
  tone_start_ = tone.due + lag_;
  if (sound_ == Sound::ending) {
    sound_ = Sound::playing;  // out of the fade-out of the tone before, its stream still running
  }
}

// Gets the device ready for a tone, opening it if need be. A device lost while the tuner waited
// for a key is looked for again at once, so that the tone can still sound in full.
bool ToneFeeder::ready(SoundClock::time_point now) {
  SoundDevice::Fill fill{};
  if (device_.is_open()) {
    if (device_.restart_and_measure(fill)) {
      return true;
    }
    lose();
  }
  if (try_open(now) && device_.restart_and_measure(fill)) {
    return true;
  }
  // One line when the sound goes, whether no device opens or one opens but cannot be made ready;
  // the looks for it after that say nothing.
  if (sound_ != Sound::silent) {
    say("no sound output", device_.error(), "tones will be silent");
  }
  device_.close();
  sound_ = Sound::silent;
  return false;
}

bool ToneFeeder::try_open(SoundClock::time_point now) {
  if (now < next_try_) {
    return false;
  }
  next_try_ = now + RETRY;
  if (!device_.open()) {
    return false;
  }
  synth_ = ToneSynth(RATE);
  pending_.clear();
  return true;
}

// The device failed in mid-run: one line, silence, and another look for it at the next tone.
void ToneFeeder::lose() {
  say("sound output lost", device_.error(), "tones will be silent until it is back");
  device_.close();
  pending_.clear();
  next_try_ = {};  // at once
  sound_ = Sound::silent;
}

// Said once each time the device falls behind, until its stream next stops.
void ToneFeeder::say_stalled() {
  if (sound_ != Sound::playing) {
    return;
  }
  say("sound output lost", "the sound server stopped taking sound",
      "tones will be silent until it is back");
  sound_ = Sound::stalled;
}

bool ToneFeeder::write_pending() {
  std::size_t written = 0;
  if (!device_.write(pending_, written)) {
    return false;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

// Whether the sound of a stream out of silence is still being gathered: less than the block it
// starts on, and more may follow (the tone's end waits for the next order).
bool ToneFeeder::start_held(std::size_t queued, std::size_t room) const {
  const bool more_may_follow = sound_ != Sound::ending || synth_.frames_before_end() > 0;
  return queued == 0 && pending_.size() < std::min(START_BLOCK_FRAMES, room) && more_may_follow;
}

// Writes as much of the tones as the device has room for, acting on the orders as the tones
// reach them, and says when to look again.
void ToneFeeder::top_up(SoundClock::time_point now, Round& round) {
  SoundDevice::Fill fill{};
  if (!device_.restart_and_measure(fill)) {
    lose();
    return;
  }
  std::size_t room = fill.room;
  std::size_t queued = fill.queued;
  for (;;) {
    if (!start_held(queued, room)) {
      const std::size_t before = pending_.size();
      if (!write_pending()) {
        lose();
        return;
      }
      const std::size_t written = before - pending_.size();
      room -= std::min(room, written);
      queued += written;
      if (!pending_.empty()) {
        break;  // the device is full
      }
    }
    act_on_orders(now, queued);
    if (!pending_.empty() && !start_held(queued, room)) {
      continue;  // the end of the tone before goes in first
    }
    skip_late_frames(now, queued);
    const std::uint64_t writable = synth_.frames_before_end();
    if (writable == 0 && wants_order() && !orders_.empty()) {
      continue;  // the tone was late to its end: on to the next
    }
    if (room == 0 || writable == 0) {
      break;
    }
    // Out of silence the first block (gathered, then written whole, above); after that each
    // top-up is one write, as few wake-ups of the sound server's client as can be.
    const std::size_t before = pending_.size();
    const std::size_t block = queued == 0 ? std::min(START_BLOCK_FRAMES, room) : room;
    pending_.resize(before + std::min<std::uint64_t>(writable, block - before));
    synth_.render(std::span(pending_).subspan(before));
  }

  const std::uint64_t unwritten = pending_.size() + synth_.frames_left();
  const SoundClock::duration to_end = frames_to_time(queued + unwritten);
  // Not from the device's word: a frozen server reports the same delay round after round.
  round.sound_ends = asked_end_ + lag_;
  if (sound_ == Sound::ending) {
    if (closing_ && unwritten == 0) {
      // At the exit the last tone is heard to its end, as the server says, not as a guess: the
      // command loop waits for this no longer than the tone's end and a grace.
      static_cast<void>(device_.drain());
      round.closed = true;
      return;
    }
    round.wait = settle(now, fill, queued, unwritten);
    return;
  }
  // Only a tone the device has taken whole, or whose sound is gathered for the stream's start,
  // can be nearly played: the next order is what the gathering waits for.
  const bool taken =
      (pending_.empty() || start_held(queued, room)) && synth_.frames_before_end() == 0;
  if (taken && to_end <= TONE_TAIL && nearly_played_told_ < tone_number_) {
    nearly_played_told_ = tone_number_;
    round.nearly_played = tone_number_;
    round.nearly_played_end = now + to_end;
  }
  if (to_end > TONE_TAIL) {
    round.wait = to_end - TONE_TAIL;
  }
  if (synth_.frames_before_end() > 0 || !pending_.empty()) {
    round.wait = std::min(round.wait.value_or(REFILL), SoundClock::duration(REFILL));
    // A sound server catching up after a stall can leave less room than a refill's worth, so
    // the device may hold less than REFILL: the next write comes before half of it has played,
    // which leaves the other half for the tuner held back on its way there.
    if (queued > 0) {
      const SoundClock::duration half_queued = frames_to_time(queued) / 2;
      round.wait =
          std::min(*round.wait, std::max<SoundClock::duration>(half_queued, SHORTEST_REFILL));
    }
  }
  if (round.wait) {
    round.wait = std::max<SoundClock::duration>(*round.wait, milliseconds(1));
  }
}

// An ending stream has played to its end when it has run dry; then it is stopped. PulseAudio's
// plugin can read no delay while a frozen server still holds sound, so a stream still running
// is taken at its word only after it has read no delay for SETTLE (some devices never run dry
// on their own). Returns when to look again, or nothing once stopped.
std::optional<SoundClock::duration> ToneFeeder::settle(SoundClock::time_point now,
                                                       const SoundDevice::Fill& fill,
                                                       std::size_t queued,
                                                       std::uint64_t unwritten) {
  const bool drained = unwritten == 0 && queued == 0;
  if (!drained) {
    quiet_since_.reset();
  } else if (!quiet_since_) {
    quiet_since_ = now;
  }
  if (!drained || (fill.running && now - *quiet_since_ < SETTLE)) {
    const SoundClock::duration to_end = frames_to_time(queued + unwritten);
    return std::clamp<SoundClock::duration>(to_end, milliseconds(10), SETTLE);
  }
  quiet_since_.reset();
  if (device_.stop()) {
    sound_ = Sound::idle;
  } else {
    lose();
  }
  return std::nullopt;
}

// Whether the next frame of the tone would play more than LATE after its turn.
bool ToneFeeder::late(SoundClock::time_point now, std::size_t queued) const {
  return lateness(now, queued) > LATE;
}

SoundClock::duration ToneFeeder::lateness(SoundClock::time_point now, std::size_t queued) const {
  const std::uint64_t position = tone_frames_ - synth_.frames_left();
  const auto due = tone_start_ + frames_to_time(position);
  const auto plays = now + frames_to_time(queued + pending_.size());
  return plays - due;
}

// Frames that would play more than LATE after their turn are dropped, the tone going on from
// the first that is still in time: the device stopped taking sound for longer than it holds.
void ToneFeeder::skip_late_frames(SoundClock::time_point now, std::size_t queued) {
  if (synth_.frames_before_end() == 0 || !late(now, queued)) {
    return;
  }
  say_stalled();
  std::vector<std::int16_t> dropped(DROP_FRAMES);
  for (std::uint64_t count = time_to_frames(lateness(now, queued)); count > 0;) {
    const std::size_t rendered = synth_.render(std::span(dropped).first(
        std::min<std::uint64_t>({count, dropped.size(), synth_.frames_before_end()})));
    if (rendered == 0) {
      break;
    }
    count -= rendered;
  }
}
