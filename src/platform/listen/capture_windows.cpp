// Live capture through the wave input (winmm's waveIn) of the default recording device, which
// converts whatever the device gives to one channel of 16-bit samples at the rate asked for.
#include <windows.h>
// mmsystem.h needs windows.h before it.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/listen/capture.h"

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
// A running device that has handed back no block for this long of the listener waiting on it
// counts as lost: a device unplugged may simply stop. The listener's own time away (held back,
// frozen) does not count: the device's blocks come back through a thread of the listener's.
constexpr std::chrono::seconds SILENT{1};
constexpr float FULL_SCALE = 32768.0F;
// Sound missing by the clock counts as a hole from this much on: less is the block being filled
// and the system's own timing.
constexpr double HOLE_SECONDS = 0.05;
// The listener held back (or frozen) holds back the thread of its own that fills the blocks: the
// sound the system kept meanwhile comes in a burst, but what it could not keep is lost, and where
// in the burst the loss lies cannot be told. So sound read after a shortfall is held back this
// long; if the shortfall is still there then, the held sound goes with the hole, and what comes
// after it is the device's sound as it comes, with nothing missing.
constexpr std::chrono::milliseconds CONFIRM{100};
// The thread that fills the blocks keeps no more than about a tenth of a second of the system's
// sound (wine's keeps 100 ms): the listener held back longer than this may have lost a few
// milliseconds of it, too few for the clock to tell, so it is taken as a hole all the same.
constexpr std::chrono::milliseconds HELD_BACK{60};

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
  // How long the listener has waited on the device since a block last came back.
  Clock::duration silent_for{};
  // A time on the clock and the frames read since, holes included: where the sound read so far
  // ends by the device's own count, to tell holes by. Set at the first sound of a device opened.
  Clock::time_point anchor;
  double frames_since_anchor = 0.0;
  bool anchored = false;
  // Sound read and not handed over yet: the sound after a shortfall, until it is known whether
  // the shortfall is a hole.
  std::vector<float> held;
  std::optional<Clock::time_point> shortfall_since;
  // When the last read returned, and whether the listener was held back since: the sound after
  // that may have a hole in it.
  std::optional<Clock::time_point> last_return;
  bool held_back = false;

  void close();
  // Opens and starts the device; on failure returns why, closed.
  std::optional<std::string> open();
  // Appends the blocks that have come back to `held` and queues them again; the number of
  // blocks, or nothing when the device failed (`problem` says why).
  std::optional<std::size_t> take(CaptureRead& read);
  // Whether the held sound can go out now; a hole confirmed takes the held sound with it.
  bool hand_over(Clock::time_point now, CaptureRead& read);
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

std::optional<std::size_t> Capture::State::take(CaptureRead& read) {
  std::size_t count = 0;
  while (count < BLOCKS && (headers.at(next).dwFlags & WHDR_DONE) != 0) {
    WAVEHDR& header = headers.at(next);
    const std::size_t frames = header.dwBytesRecorded / sizeof(std::int16_t);
    const std::vector<std::int16_t>& block = blocks[next];
    std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames),
                   std::back_inserter(held),
                   [](std::int16_t sample) { return static_cast<float>(sample) / FULL_SCALE; });
    frames_since_anchor += static_cast<double>(frames);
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

bool Capture::State::hand_over(Clock::time_point now, CaptureRead& read) {
  if (!anchored) {
    anchor = now - std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(frames_since_anchor / rate));
    anchored = true;
    return true;
  }
  const double missing = seconds_between(anchor, now) * rate - frames_since_anchor;
  if (missing <= HOLE_SECONDS * rate && !held_back) {
    shortfall_since.reset();
    if (missing < 0.0) {
      // Sound came sooner than the clock says: the clock was read late, or the device's clock
      // runs fast. Later holes are measured from here.
      anchor -= std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(-missing / rate));
    }
    return true;
  }
  if (!shortfall_since) {
    shortfall_since = now;
  }
  if (now - *shortfall_since < CONFIRM) {
    return false;
  }
  shortfall_since.reset();
  held_back = false;
  // At least a frame, so that no reading spans the hole.
  read.lost +=
      std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, missing))) + held.size();
  frames_since_anchor += std::floor(std::max(0.0, missing));
  held.clear();
  return true;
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
    state.anchored = false;
    state.frames_since_anchor = 0.0;
    if (state.lost_since) {
      // The device was lost in mid-run: the time it was away counts as sound unheard.
      read.lost = static_cast<std::size_t>(
          std::max(0.0, seconds_between(*state.lost_since, state.last_sound)) * state.rate);
      state.lost_since.reset();
    }
  }

  if (state.last_return && now - *state.last_return > HELD_BACK) {
    state.held_back = true;
  }
  std::optional<std::size_t> count = state.take(read);
  if (count == 0U) {
    const Clock::time_point waiting = Clock::now();
    const std::chrono::milliseconds timeout{std::max(timeout_ms, 0)};
    WaitForSingleObject(state.returned, static_cast<DWORD>(timeout.count()));
    const Clock::duration waited = Clock::now() - waiting;
    if (waited > timeout + HELD_BACK) {
      state.held_back = true;
    }
    // No more than the wait asked for counts: the listener frozen while it waited was away.
    state.silent_for += std::min<Clock::duration>(waited, timeout);
    count = state.take(read);
  }
  const Clock::time_point after = Clock::now();
  state.last_return = after;
  bool working = count.has_value();
  if (working && *count > 0) {
    state.last_sound = after;
    state.silent_for = {};
  } else if (working && state.silent_for > SILENT) {
    read.problem = "no sound has come from the recording device for a second";
    working = false;
  }
  if (working) {
    read.running = true;
    if (!state.held.empty() && state.hand_over(after, read)) {
      samples.insert(samples.end(), state.held.begin(), state.held.end());
      read.frames = state.held.size();
      state.held.clear();
    }
    return read;
  }
  // The sound held back goes with the device: a hole in it cannot be placed any more.
  state.held.clear();
  state.shortfall_since.reset();
  state.silent_for = {};
  state.last_return.reset();
  state.held_back = false;
  state.close();
  state.lost_since = state.last_sound;
  state.last_attempt = after;
  return read;
}
