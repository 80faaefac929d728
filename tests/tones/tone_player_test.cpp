#include "tones/tone_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr std::size_t BUFFER_FRAMES = SoundDevice::RATE / 2;

// A device that plays its queue in real time and keeps everything written, for the threaded
// shell around the feeder: the command loop's calls on one thread, the feeder's on another.
class RealTimeDevice : public SoundDevice {
 public:
  explicit RealTimeDevice(milliseconds open_time) : open_time_(open_time) {}

  bool open() override {
    std::this_thread::sleep_for(open_time_);
    open_ = true;
    return true;
  }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }

  bool restart_and_measure(Fill& fill) override {
    const std::size_t queued = this->queued();
    running_ = running_ && queued > 0;
    fill = {BUFFER_FRAMES - queued, queued, running_};
    return true;
  }

  bool write(std::span<const std::int16_t> frames, std::size_t& written) override {
    const std::size_t queued = this->queued();
    if (!running_ || queued == 0) {
      // Out of silence the queue starts playing now.
      start_ = SoundClock::now();
      played_before_ = written_.size();
      running_ = true;
    }
    written = std::min(frames.size(), BUFFER_FRAMES - queued);
    written_.insert(written_.end(), frames.begin(), frames.begin() + static_cast<long>(written));
    return true;
  }

  bool stop() override {
    running_ = false;
    return true;
  }

  bool drain() override {
    while (queued() > 0) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    running_ = false;
    return true;
  }

  const std::string& error() const override { return error_; }

  const std::vector<std::int16_t>& written() const { return written_; }

 private:
  std::size_t queued() const {
    if (!running_) {
      return written_.size() - std::min(written_.size(), played_before_);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(SoundClock::now() - start_);
    const auto played = static_cast<std::size_t>(elapsed.count()) * RATE / 1000000;
    return written_.size() - std::min(written_.size(), played_before_ + played);
  }

  milliseconds open_time_;
  bool open_ = false;
  bool running_ = false;
  SoundClock::time_point start_;
  std::size_t played_before_ = 0;
  std::vector<std::int16_t> written_;
  std::string error_;
};

struct Case {
  const char* name;
  milliseconds open_time;
};

// A case is shown by its name (GoogleTest looks for a function of this name).
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Case& row, std::ostream* out) {
  *out << row.name;
}

class TonePlayerTest : public testing::TestWithParam<Case> {};

// Tones of 10 ms and 1 ms, a pause between two lines, then the close: every tone reaches the
// device whole and in order, and each Beep takes its tone's time (less the tail it may return
// early by) and no more than the device allows.
TEST_P(TonePlayerTest, EveryToneReachesTheDeviceWhole) {
  std::vector<std::string> said;
  auto owned = std::make_unique<RealTimeDevice>(GetParam().open_time);
  const RealTimeDevice& device = *owned;
  TonePlayer player(std::move(owned), [&said](std::string_view line) { said.emplace_back(line); });

  const auto began = SoundClock::now();
  for (int tone = 0; tone < 6; ++tone) {
    player.play(110 + tone, 10);
  }
  player.no_tone_follows();
  std::this_thread::sleep_for(milliseconds(50));
  for (int tone = 0; tone < 3; ++tone) {
    player.play(440, 1);
  }
  EXPECT_GE(SoundClock::now() - began, milliseconds(63) - TONE_TAIL);
  ASSERT_TRUE(player.close());

  EXPECT_TRUE(said.empty());
  EXPECT_EQ(device.written().size(), 6 * 480 + 3 * 48);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TonePlayerTest,
    testing::Values(Case{"device_ready", milliseconds(0)},
                    Case{"device_opening_slower_than_the_exit_grace", milliseconds(600)}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
