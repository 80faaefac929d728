// Live capture through the wave input (winmm's waveIn) of the default recording device, which
// converts whatever the device gives to one channel of 16-bit samples at the rate asked for.
#include <windows.h>
// mmsystem.h needs windows.h before it.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"

namespace {
using Clock = std::chrono::steady_clock;

// The device hands sound back a block at a time: short, since a reading can be no earlier than
// the block its sound is in comes back; long enough that the wake-ups cost next to nothing.
constexpr unsigned int BLOCK_MILLISECONDS = 20;
// Blocks queued on the device, half a second together: enough to ride out the listener held
// back for a few hundred milliseconds without losing a sample.
constexpr std::size_t BLOCKS = 25;
// With no device, it is looked for again at most this often.
constexpr std::chrono::seconds RETRY{1};
// A running device that has handed back no block for this long counts as lost: a device
// unplugged may simply stop.
constexpr std::chrono::seconds SILENT{1};
constexpr float FULL_SCALE = 32768.0F;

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

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

struct Capture::State {
  unsigned int rate = 0;
  HWAVEIN device = nullptr;
  // Signalled by the device as each block comes back (and at its opening and closing).
  HANDLE returned = nullptr;
  std::vector<std::vector<std::int16_t>> blocks;
  // Each block's header, fixed in place while the device holds it.
  std::array<WAVEHDR, BLOCKS> headers{};
  std::size_t prepared = 0;
  // The block that comes back next: the device returns them in the order they were queued.
  std::size_t next = 0;
  std::optional<Clock::time_point> last_attempt;
  // When the sound last came: across a device lost and found again, the time between counts as
  // lost sound.
  std::optional<Clock::time_point> lost_since;
  Clock::time_point last_sound;
  // Where the sound handed over so far ends, by the clock: when blocks last came back.
  Clock::time_point heard_until;
  // A hole found after the sound last handed over, to go before the next.
  std::size_t hole = 0;

  void close();
  // Opens and starts the device; on failure returns why, closed.
  std::optional<std::string> open();
  // Appends the blocks that have come back to `samples` and queues them again; the number of
  // blocks, or nothing when the device failed (`problem` says why).
  std::optional<std::size_t> take(std::vector<float>& samples, CaptureRead& read);
};

void Capture::State::close() {
  if (device != nullptr) {
    // Every block comes back, so that none is unprepared while the device holds it.
    waveInReset(device);
    for (std::size_t i = 0; i < prepared; ++i) {
      waveInUnprepareHeader(device, &headers.at(i), sizeof(WAVEHDR));
    }
    waveInClose(device);
    device = nullptr;
  }
  prepared = 0;
  if (returned != nullptr) {
    CloseHandle(returned);
    returned = nullptr;
  }
}

std::optional<std::string> Capture::State::open() {
  if (waveInGetNumDevs() == 0) {
    return "there is no recording device";
  }
  returned = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (returned == nullptr) {
    return "cannot make an event for the recording device";
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = sizeof(std::int16_t);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  MMRESULT result = waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(returned),
                               0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    device = nullptr;
    close();
    return "cannot open the default recording device: " + error_text(result);
  }
  const std::size_t frames = std::size_t{rate} * BLOCK_MILLISECONDS / 1000;
  blocks.assign(BLOCKS, std::vector<std::int16_t>(frames));
  next = 0;
  for (std::size_t i = 0; i < BLOCKS && result == MMSYSERR_NOERROR; ++i) {
    WAVEHDR& header = headers.at(i);
    header = WAVEHDR{};
    header.lpData = reinterpret_cast<LPSTR>(blocks[i].data());
    header.dwBufferLength = static_cast<DWORD>(frames * sizeof(std::int16_t));
    result = waveInPrepareHeader(device, &header, sizeof(WAVEHDR));
    if (result == MMSYSERR_NOERROR) {
      prepared = i + 1;
      result = waveInAddBuffer(device, &header, sizeof(WAVEHDR));
    }
  }
  if (result == MMSYSERR_NOERROR) {
    result = waveInStart(device);
  }
  if (result != MMSYSERR_NOERROR) {
    close();
    return "cannot start the recording device: " + error_text(result);
  }
  return std::nullopt;
}

std::optional<std::size_t> Capture::State::take(std::vector<float>& samples, CaptureRead& read) {
  std::size_t count = 0;
  while (count < BLOCKS && (headers.at(next).dwFlags & WHDR_DONE) != 0) {
    WAVEHDR& header = headers.at(next);
    const std::size_t frames = header.dwBytesRecorded / sizeof(std::int16_t);
    const std::vector<std::int16_t>& block = blocks[next];
    std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames),
                   std::back_inserter(samples),
                   [](std::int16_t sample) { return static_cast<float>(sample) / FULL_SCALE; });
    read.frames += frames;
    header.dwBytesRecorded = 0;
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    const MMRESULT result = waveInAddBuffer(device, &header, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
      read.problem = "reading the recording device failed: " + error_text(result);
      return std::nullopt;
    }
    next = (next + 1) % BLOCKS;
    ++count;
  }
  return count;
}

Capture::Capture(unsigned int sample_rate) : state_(std::make_unique<State>()) {
  state_->rate = sample_rate;
}

Capture::~Capture() { state_->close(); }

unsigned int Capture::sample_rate() const { return state_->rate; }

CaptureRead Capture::read(std::vector<float>& samples, int timeout_ms) {
  State& state = *state_;
  CaptureRead read;
  const Clock::time_point now = Clock::now();
  if (state.device == nullptr) {
    if (state.last_attempt && now - *state.last_attempt < RETRY) {
      const auto until_next = *state.last_attempt + RETRY - now;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until_next, std::chrono::milliseconds(timeout_ms)));
      return read;
    }
    state.last_attempt = now;
    if (const std::optional<std::string> problem = state.open()) {
      read.problem = *problem;
      return read;
    }
    state.last_sound = Clock::now();
    state.heard_until = state.last_sound;
    if (state.lost_since) {
      // The device was lost in mid-run: the time it was away counts as sound unheard.
      read.lost = static_cast<std::size_t>(
          std::max(0.0, seconds_between(*state.lost_since, state.last_sound)) * state.rate);
      state.lost_since.reset();
    }
  }

  read.lost += state.hole;
  state.hole = 0;
  std::optional<std::size_t> count = state.take(samples, read);
  if (count == 0U) {
    WaitForSingleObject(state.returned, static_cast<DWORD>(std::max(timeout_ms, 0)));
    count = state.take(samples, read);
  }
  const Clock::time_point after = Clock::now();
  bool working = count.has_value();
  if (working && *count > 0) {
    if (*count == BLOCKS) {
      // Every block had come back, so for a while the device had nowhere to put the sound:
      // what the clock says beyond the blocks was lost. At least a frame is said lost, so that
      // no reading is made across a hole too short for the clock to tell.
      const double missing =
          seconds_between(state.heard_until, after) * state.rate - static_cast<double>(read.frames);
      state.hole = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, missing)));
    }
    state.last_sound = after;
    state.heard_until = after;
  } else if (working && after - state.last_sound > SILENT) {
    read.problem = "no sound has come from the recording device for a second";
    working = false;
  }
  if (working) {
    read.running = true;
    return read;
  }
  state.hole = 0;
  state.close();
  state.lost_since = state.last_sound;
  state.last_attempt = after;
  return read;
}
