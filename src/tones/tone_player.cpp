#include "tones/tone_player.h"

#include <algorithm>
#include <utility>

namespace {
// At the exit, how long past the last tone's end a server that stopped taking sound is waited for.
constexpr std::chrono::milliseconds EXIT_GRACE{250};
// At the exit, how long a device still opening (a sound server slow to answer, a slow machine) is
// waited for, so that the tones asked for meanwhile are heard: as long as a look for a device
// may take at most, once a second.
constexpr std::chrono::seconds OPENING_GRACE{1};
}  // namespace

TonePlayer::TonePlayer(std::unique_ptr<SoundDevice> device, ToneFeeder::Say say)
    : device_(std::move(device)),
      feeder_(*device_, SoundClock::now, std::move(say)),
      thread_([this] { run(); }) {}

void TonePlayer::play(std::uint32_t frequency, std::uint32_t duration) {
  const auto asked = SoundClock::now();
  // Tones asked for back to back follow one another's ends, not the moments they were asked for.
  const auto due = std::max(asked, scheduled_end_);
  scheduled_end_ = due + std::chrono::milliseconds(duration);
  std::unique_lock lock(mutex_);
  const std::uint64_t number = ++tones_asked_;
  orders_.push_back({ToneOrder::Kind::tone, frequency, duration, due, number});
  ordered_.notify_one();
  const bool nearly_played = progress_.wait_until(lock, asked + std::chrono::milliseconds(duration),
                                                  [&] { return nearly_played_ >= number; });
  last_end_ = nearly_played ? nearly_played_end_ : scheduled_end_;
  lock.unlock();
  // A device that reports progress it has not made (a sound server that froze) must not hurry
  // the command loop: it never runs more than TONE_TAIL ahead of the tones' own time.
  std::this_thread::sleep_until(scheduled_end_ - TONE_TAIL);
}

void TonePlayer::no_tone_follows() {
  const std::scoped_lock lock(mutex_);
  orders_.push_back({ToneOrder::Kind::no_tone_follows, 0, 0, {}, 0});
  ordered_.notify_one();
}

bool TonePlayer::close() {
  std::unique_lock lock(mutex_);
  orders_.push_back({ToneOrder::Kind::close, 0, 0, {}, 0});
  ordered_.notify_one();
  const auto asked = SoundClock::now();
  // Waited for past the last tone's end, as the command loop or the feeder expects it (which is
  // later when the device was slow to open), while the feeder gets on with it.
  const auto deadline = [&] {
    const auto end = std::max({asked, last_end_, sound_ends_}) + EXIT_GRACE;
    return fed_ ? end : std::max(end, asked + OPENING_GRACE);
  };
  while (!closed_) {
    if (progress_.wait_until(lock, deadline()) == std::cv_status::timeout &&
        SoundClock::now() >= deadline() && !closed_) {
      return false;
    }
  }
  lock.unlock();
  thread_.join();
  return true;
}

void TonePlayer::run() {
  // Opened at start-up so that the first tone need not wait for it.
  feeder_.start();
  std::unique_lock lock(mutex_);
  std::optional<SoundClock::duration> wait;
  for (;;) {
    const auto ordered = [this] { return !orders_.empty(); };
    if (wait) {
      ordered_.wait_for(lock, *wait, ordered);
    } else {
      ordered_.wait(lock, ordered);
    }
    const std::deque<ToneOrder> orders = std::exchange(orders_, {});
    lock.unlock();
    for (const ToneOrder& order : orders) {
      feeder_.take(order);
    }
    const ToneFeeder::Round round = feeder_.feed();
    wait = round.wait;
    lock.lock();
    fed_ = true;
    sound_ends_ = round.sound_ends;
    if (round.nearly_played > nearly_played_) {
      nearly_played_ = round.nearly_played;
      nearly_played_end_ = round.nearly_played_end;
    }
    closed_ = round.closed;
    progress_.notify_all();
    if (closed_) {
      return;
    }
  }
}
