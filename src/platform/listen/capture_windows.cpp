// Live capture through the wave input (winmm's waveIn) of the default recording device, which
// converts whatever the device gives to one channel of 16-bit samples at the rate asked for.
#include <windows.h>
// mmsystem.h needs windows.h before it.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/listen/capture.h"
#include "platform/listen/capture_session.h"

namespace {
// The device hands sound back a block at a time: short, since a reading can be no earlier than
// the block its sound is in comes back; long enough that the wake-ups cost next to nothing.
constexpr unsigned int BLOCK_MILLISECONDS = 20;
// Blocks queued on the device, half a second together: enough to ride out the listener held
// back for a few hundred milliseconds without losing a sample.
constexpr std::size_t BLOCKS = 25;
constexpr float FULL_SCALE = 32768.0F;

// How holes are told here. The wave input says nothing of the sound it holds before a block is
// full, so the block being filled always counts as missing by the clock.
constexpr CaptureTiming WAVE_IN_TIMING{
    // Less is the block being filled (up to 20 ms) and the system's own timing.
    .hole = std::chrono::milliseconds{50},
    // The listener held back (or frozen) holds back the thread of its own that fills the blocks:
    // the sound the system kept meanwhile comes in a burst once that thread runs again, a block
    // at a time, and is waited for longer than a sound server's burst behind alsa-lib.
    .confirm = std::chrono::milliseconds{100},
    // The thread that fills the blocks keeps no more than about a tenth of a second of the
    // system's sound (wine's keeps 100 ms): the listener held back longer than this may have
    // lost a few milliseconds of it, too few for the clock to tell.
    .held_back = std::chrono::milliseconds{60},
    // What the thread could not keep is lost somewhere in the burst, and where cannot be told:
    // the held sound goes with the hole, and what comes after it is the device's sound as it
    // comes, with nothing missing.
    .spoilt = CaptureTiming::Spoilt::all_held,
};

std::string error_text(MMRESULT result) {
  std::array<char, MAXERRORLENGTH> text{};
  if (waveInGetErrorTextA(result, text.data(), static_cast<UINT>(text.size())) !=
      MMSYSERR_NOERROR) {
    return "error " + std::to_string(result);
  }
  std::string line(text.data());
  // The system's texts are sentences; this one goes inside a line of the program's own.
  while (!line.empty() &&
         (line.back() == '.' || line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// The wave input of the default recording device.
class WaveIn : public CaptureDevice {
 public:
  explicit WaveIn(unsigned int rate) : rate_(rate) {}
  ~WaveIn() override { WaveIn::close(); }
  WaveIn(const WaveIn&) = delete;
  WaveIn& operator=(const WaveIn&) = delete;

  std::optional<std::string> open() override;
  void close() override;
  bool take(std::vector<float>& samples, std::chrono::milliseconds timeout,
            std::string& problem) override;
  double unread_frames() override { return 0.0; }
  std::size_t period_frames() const override {
    return std::size_t{rate_} * BLOCK_MILLISECONDS / 1000;
  }
  std::string_view name() const override { return "recording device"; }

 private:
  // Appends the blocks that have come back to `samples` and queues them again; the number of
  // blocks, or nothing when the device failed (`problem` says why).
  std::optional<std::size_t> take_blocks(std::vector<float>& samples, std::string& problem);

  unsigned int rate_;
  HWAVEIN device_ = nullptr;
  // Signalled by the device as each block comes back (and at its opening and closing).
  HANDLE returned_ = nullptr;
  std::vector<std::vector<std::int16_t>> blocks_;
  // Each block's header, fixed in place while the device holds it.
  std::array<WAVEHDR, BLOCKS> headers_{};
  std::size_t prepared_ = 0;
  // The block that comes back next: the device returns them in the order they were queued.
  std::size_t next_ = 0;
};

void WaveIn::close() {
  if (device_ != nullptr) {
    // Every block comes back, so that none is unprepared while the device holds it.
    waveInReset(device_);
    for (std::size_t i = 0; i < prepared_; ++i) {
      waveInUnprepareHeader(device_, &headers_.at(i), sizeof(WAVEHDR));
    }
    waveInClose(device_);
    device_ = nullptr;
  }
  prepared_ = 0;
  if (returned_ != nullptr) {
    CloseHandle(returned_);
    returned_ = nullptr;
  }
}

std::optional<std::string> WaveIn::open() {
  if (waveInGetNumDevs() == 0) {
    return "there is no recording device";
  }
  returned_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (returned_ == nullptr) {
    return "cannot make an event for the recording device";
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = rate_;
  format.wBitsPerSample = 16;
  format.nBlockAlign = sizeof(std::int16_t);
  format.nAvgBytesPerSec = rate_ * format.nBlockAlign;
  MMRESULT result = waveInOpen(&device_, WAVE_MAPPER, &format,
                               reinterpret_cast<DWORD_PTR>(returned_), 0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    device_ = nullptr;
    close();
    return "cannot open the default recording device: " + error_text(result);
  }
  const std::size_t frames = period_frames();
  blocks_.assign(BLOCKS, std::vector<std::int16_t>(frames));
  next_ = 0;
  for (std::size_t i = 0; i < BLOCKS && result == MMSYSERR_NOERROR; ++i) {
    WAVEHDR& header = headers_.at(i);
    header = WAVEHDR{};
    header.lpData = reinterpret_cast<LPSTR>(blocks_[i].data());
    header.dwBufferLength = static_cast<DWORD>(frames * sizeof(std::int16_t));
    result = waveInPrepareHeader(device_, &header, sizeof(WAVEHDR));
    if (result == MMSYSERR_NOERROR) {
      prepared_ = i + 1;
      result = waveInAddBuffer(device_, &header, sizeof(WAVEHDR));
    }
  }
  if (result == MMSYSERR_NOERROR) {
    result = waveInStart(device_);
  }
  if (result != MMSYSERR_NOERROR) {
    close();
    return "cannot start the recording device: " + error_text(result);
  }
  return std::nullopt;
}

std::optional<std::size_t> WaveIn::take_blocks(std::vector<float>& samples, std::string& problem) {
  std::size_t count = 0;
  while (count < BLOCKS && (headers_.at(next_).dwFlags & WHDR_DONE) != 0) {
    WAVEHDR& header = headers_.at(next_);
    const std::size_t frames = header.dwBytesRecorded / sizeof(std::int16_t);
    const std::vector<std::int16_t>& block = blocks_[next_];
    std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames),
                   std::back_inserter(samples),
                   [](std::int16_t sample) { return static_cast<float>(sample) / FULL_SCALE; });
    header.dwBytesRecorded = 0;
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    const MMRESULT result = waveInAddBuffer(device_, &header, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
      problem = "reading the recording device failed: " + error_text(result);
      return std::nullopt;
    }
    next_ = (next_ + 1) % BLOCKS;
    ++count;
  }
  return count;
}

bool WaveIn::take(std::vector<float>& samples, std::chrono::milliseconds timeout,
                  std::string& problem) {
  std::optional<std::size_t> count = take_blocks(samples, problem);
  if (count == 0U) {
    WaitForSingleObject(returned_, static_cast<DWORD>(std::max<std::int64_t>(timeout.count(), 0)));
    count = take_blocks(samples, problem);
  }
  return count.has_value();
}
}  // namespace

struct Capture::State {
  unsigned int rate;
  WaveIn device;
  CaptureSession session;

  explicit State(unsigned int sample_rate)
      : rate(sample_rate),
        device(sample_rate),
        session(device, std::chrono::steady_clock::now, sample_rate, WAVE_IN_TIMING) {}
};

Capture::Capture(unsigned int sample_rate) : state_(std::make_unique<State>(sample_rate)) {}

Capture::~Capture() { state_->session.close(); }

unsigned int Capture::sample_rate() const { return state_->rate; }

CaptureRead Capture::read(std::vector<float>& samples, int timeout_ms) {
  const CaptureSession::Step step =
      state_->session.step(samples, std::chrono::milliseconds(std::max(timeout_ms, 0)));
  std::this_thread::sleep_for(step.idle);
  return step.read;
}
