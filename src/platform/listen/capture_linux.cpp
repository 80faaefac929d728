// Live capture through alsa-lib's `default` capture device: PulseAudio's or PipeWire's default
// source, or a bare sound card.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/listen/capture.h"

namespace {
using Clock = std::chrono::steady_clock;

// Long enough to ride out the listener held back for a few hundred milliseconds without losing
// a sample; longer than PipeWire's largest graph cycle (4096 frames).
constexpr unsigned int BUFFER_MICROSECONDS = 500000;
// How often the sound server hands sound over: short, since a reading can be no earlier than
// the sound it uses arrives; long enough that the wake-ups cost next to nothing.
constexpr unsigned int PERIOD_MICROSECONDS = 20000;
// The capture thread waits this long at most for sound before it looks whether to stop.
constexpr int THREAD_WAIT_MS = 100;
// At the end, how long a capture thread held up by a sound server is waited for before it is
// left behind.
constexpr std::chrono::milliseconds END_GRACE{300};
// With no device, it is looked for again at most this often.
constexpr std::chrono::seconds RETRY{1};
// A running device that has handed over no sound for this long counts as lost: PipeWire's plugin
// says nothing when its server goes away, it only stops.
constexpr std::chrono::seconds SILENT{1};
// Frames taken from the device at a time.
constexpr snd_pcm_uframes_t READ_FRAMES = 4096;
// Sound missing by the clock, beyond what the device reports queued, counts as a hole from this
// much on: PipeWire's plugin loses the cycles a frozen client misses without a word. Smaller
// differences are the server's own timing, and the clocks of the device and the machine
// drifting apart.
constexpr double HOLE_SECONDS = 0.04;
// Sound missing by the clock may only be late: a server held back hands it over in a burst, and
// the first part of a burst can come alone. So sound read after a shortfall is held back this
// long; if the shortfall is still there then, it is a hole, and the sound after it is handed
// over with the hole before it.
constexpr std::chrono::milliseconds CONFIRM{80};

// alsa-lib would otherwise print its own messages on the user's terminal. Its handler type is a
// C variadic function.
void ignore_alsa_message(  // NOLINT(cert-dcl50-cpp)
    const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
    const char* /*format*/, ...) {}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

// The device as the capture thread drives it.
struct Device {
  unsigned int rate;
  snd_pcm_t* pcm = nullptr;
  // alsa-lib reads its configuration once per process into a tree of its own; each attempt to
  // open the device reads it afresh into this one, so that a sound server started after the
  // listener (its plugin's configuration installed meanwhile, say) is found.
  snd_config_t* config = nullptr;
  std::optional<Clock::time_point> last_attempt;
  // When the sound last came: across a device lost and found again, the time between counts as
  // lost sound.
  std::optional<Clock::time_point> lost_since;
  // A time on the clock and the frames read since, holes included: where the sound read so far
  // ends by the device's own count, to tell holes the device does not report by.
  Clock::time_point anchor;
  double frames_since_anchor = 0.0;
  // Whether the anchor is set: at the first sound of a device opened, which comes a while after
  // it starts.
  bool anchored = false;
  // When sound last came from the device, or it was opened.
  Clock::time_point last_sound;
  // Sound read and not handed over yet: the sound after a shortfall, until it is known whether
  // the shortfall is a hole.
  std::vector<float> held;
  std::optional<Clock::time_point> shortfall_since;
  // The frames the server hands over at a time.
  snd_pcm_uframes_t period_frames = 0;

  void close() {
    if (pcm != nullptr) {
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
    if (config != nullptr) {
      snd_config_delete(config);
      config = nullptr;
    }
  }

  // Opens and starts the device; on failure returns why, closed.
  std::optional<std::string> open();
  // Reads what the device holds into `held`; false when the device failed (`problem` says why).
  bool take(CaptureRead& read);
  // After a read: the frames that the clock says should have been read by `now` and were not.
  double missing_frames(Clock::time_point now) const;
  // Whether a hole found in `read` has been confirmed, or the held sound can go out at once.
  bool hand_over(Clock::time_point now, CaptureRead& read);
  // Looks for the device, or waits up to `timeout_ms` for its sound and reads it, as
  // Capture::read says; a device that failed is left for the caller to close (`must_close`).
  CaptureRead step(std::vector<float>& samples, int timeout_ms);
  bool must_close = false;
};

// What the capture thread has read and the listener not yet taken, in the order it came.
struct Handover {
  struct Chunk {
    std::size_t lost;  // frames missed before these samples
    std::vector<float> samples;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  std::string problem;
  bool running = false;
  bool stopping = false;  // the listener is done: the thread ends
  bool finished = false;  // the thread has ended, the device closed

  void publish(const CaptureRead& read, const std::vector<float>& samples) {
    const std::lock_guard lock(mutex);
    if (read.lost > 0 || (chunks.empty() && !samples.empty())) {
      chunks.push_back({read.lost, samples});
    } else if (!samples.empty()) {
      chunks.back().samples.insert(chunks.back().samples.end(), samples.begin(), samples.end());
    }
    if (!read.problem.empty()) {
      problem = read.problem;
    }
    running = read.running;
    changed.notify_all();
  }
};

// The capture thread: the device is driven apart from the listener, so that a sound server that
// stops answering (opening and closing the device wait on it) never holds up the keys, the
// signals or the display.
void capture_thread(const std::shared_ptr<Device>& device,
                    const std::shared_ptr<Handover>& handover) {
  std::vector<float> samples;
  for (;;) {
    {
      const std::lock_guard lock(handover->mutex);
      if (handover->stopping) {
        break;
      }
    }
    samples.clear();
    const CaptureRead read = device->step(samples, THREAD_WAIT_MS);
    handover->publish(read, samples);
    if (device->must_close) {
      device->close();
      device->must_close = false;
    }
  }
  device->close();
  const std::lock_guard lock(handover->mutex);
  handover->finished = true;
  handover->changed.notify_all();
}

std::optional<std::string> Device::open() {
  snd_lib_error_set_handler(ignore_alsa_message);
  snd_config_update_t* update = nullptr;
  int result = snd_config_update_r(&config, &update, nullptr);
  if (update != nullptr) {
    snd_config_update_free(update);
  }
  if (result < 0) {
    close();
    return std::string("cannot read alsa-lib's configuration: ") + snd_strerror(result);
  }
  result = snd_pcm_open_lconf(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, config);
  if (result < 0) {
    pcm = nullptr;
    close();
    return std::string("cannot open the default capture device: ") + snd_strerror(result);
  }
  snd_pcm_hw_params_t* params = nullptr;
  unsigned int buffer_time = BUFFER_MICROSECONDS;
  unsigned int period_time = PERIOD_MICROSECONDS;
  const char* step = "cannot set up the capture device";
  result = snd_pcm_hw_params_malloc(&params);
  if (result >= 0) {
    result = snd_pcm_hw_params_any(pcm, params);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  }
  if (result >= 0) {
    step = "cannot set up the capture device for one channel of float samples";
    result = snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_FLOAT);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_channels(pcm, params, 1);
  }
  if (result >= 0) {
    step = "cannot set up the capture device's rate";
    result = snd_pcm_hw_params_set_rate_resample(pcm, params, 1);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_rate(pcm, params, rate, 0);
  }
  if (result >= 0) {
    step = "cannot set up the capture device's buffer";
    result = snd_pcm_hw_params_set_buffer_time_near(pcm, params, &buffer_time, nullptr);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_period_time_near(pcm, params, &period_time, nullptr);
  }
  if (result >= 0) {
    step = "cannot set up the capture device";
    result = snd_pcm_hw_params(pcm, params);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_get_period_size(params, &period_frames, nullptr);
  }
  if (params != nullptr) {
    snd_pcm_hw_params_free(params);
  }
  if (result >= 0) {
    step = "cannot start the capture device";
    result = snd_pcm_start(pcm);
  }
  if (result < 0) {
    close();
    return std::string(step) + ": " + snd_strerror(result);
  }
  return std::nullopt;
}

bool Device::take(CaptureRead& read) {
  for (;;) {
    const std::size_t start = held.size();
    held.resize(start + READ_FRAMES);
    snd_pcm_sframes_t count = snd_pcm_readi(pcm, held.data() + start, READ_FRAMES);
    held.resize(start + static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0) {
      frames_since_anchor += static_cast<double>(count);
      continue;
    }
    if (count == -EAGAIN || count == 0) {
      return true;
    }
    if (count == -EPIPE || count == -ESTRPIPE) {
      // An overrun (the listener held back longer than the buffer holds), or a suspended card:
      // what the buffer held is dropped with the restart, and the clock tells how much sound
      // went by unheard.
      count = snd_pcm_prepare(pcm);
      if (count >= 0) {
        count = snd_pcm_start(pcm);
      }
      if (count >= 0) {
        return true;
      }
    }
    read.problem =
        std::string("reading the capture device failed: ") + snd_strerror(static_cast<int>(count));
    return false;
  }
}

double Device::missing_frames(Clock::time_point now) const {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0) {
    delay = 0;
  }
  return seconds_between(anchor, now) * rate - static_cast<double>(delay) - frames_since_anchor;
}

bool Device::hand_over(Clock::time_point now, CaptureRead& read) {
  if (!anchored) {
    anchor = now - std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(frames_since_anchor / rate));
    anchored = true;
    return true;
  }
  const double missing = missing_frames(now);
  if (missing <= HOLE_SECONDS * rate) {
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
  read.lost += static_cast<std::size_t>(missing);
  frames_since_anchor += std::floor(missing);
  // The first sound after a hole in PipeWire's capture is one graph cycle of something else
  // (measured: 512 frames that fit neither side): a period's worth goes with the hole.
  const std::size_t spoilt = std::min(held.size(), static_cast<std::size_t>(period_frames));
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(spoilt));
  read.lost += spoilt;
  return true;
}

CaptureRead Device::step(std::vector<float>& samples, int timeout_ms) {
  Device& state = *this;
  CaptureRead read;
  const Clock::time_point now = Clock::now();
  if (state.pcm == nullptr) {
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
    state.anchored = false;
    state.last_sound = Clock::now();
    state.frames_since_anchor = 0.0;
    if (state.lost_since) {
      // The device was lost in mid-run: the time it was away counts as sound unheard.
      read.lost = static_cast<std::size_t>(
          std::max(0.0, seconds_between(*state.lost_since, state.last_sound)) * state.rate);
      state.lost_since.reset();
    }
  }

  const int waited = snd_pcm_wait(state.pcm, timeout_ms);
  bool working = waited >= 0 || waited == -EPIPE || waited == -ESTRPIPE;
  if (!working) {
    read.problem = std::string("waiting on the capture device failed: ") + snd_strerror(waited);
  }
  const std::size_t before = state.held.size();
  if (working) {
    working = state.take(read);
  }
  const Clock::time_point after = Clock::now();
  if (working && state.held.size() > before) {
    state.last_sound = after;
  } else if (working && after - state.last_sound > SILENT) {
    read.problem = "no sound has come from the capture device for a second";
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
  // The sound held back goes with the device: a hole in it cannot be placed any more. The
  // device is closed once the problem has been handed over: closing waits on a sound server
  // that has stopped answering.
  state.held.clear();
  state.shortfall_since.reset();
  state.must_close = true;
  state.lost_since = state.last_sound;
  state.last_attempt = after;
  return read;
}

struct Capture::State {
  unsigned int rate;
  std::shared_ptr<Device> device;
  std::shared_ptr<Handover> handover = std::make_shared<Handover>();
  std::thread thread;
};

Capture::Capture(unsigned int sample_rate) : state_(std::make_unique<State>()) {
  state_->rate = sample_rate;
  state_->device = std::make_shared<Device>();
  state_->device->rate = sample_rate;
}

Capture::~Capture() {
  if (!state_->thread.joinable()) {
    return;
  }
  std::unique_lock lock(state_->handover->mutex);
  state_->handover->stopping = true;
  const bool finished = state_->handover->changed.wait_for(
      lock, END_GRACE, [this] { return state_->handover->finished; });
  lock.unlock();
  if (finished) {
    state_->thread.join();
  } else {
    // Held up in the sound server: it keeps what it uses alive and ends with the process.
    state_->thread.detach();
  }
}

unsigned int Capture::sample_rate() const { return state_->rate; }

CaptureRead Capture::read(std::vector<float>& samples, int timeout_ms) {
  if (!state_->thread.joinable()) {
    // Started by the first read, after the listener has held the stop signals, which the
    // thread then holds too.
    state_->thread = std::thread(capture_thread, state_->device, state_->handover);
  }
  Handover& handover = *state_->handover;
  CaptureRead read;
  std::unique_lock lock(handover.mutex);
  handover.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return !handover.chunks.empty() || !handover.problem.empty(); });
  if (!handover.chunks.empty()) {
    Handover::Chunk& chunk = handover.chunks.front();
    read.lost = chunk.lost;
    read.frames = chunk.samples.size();
    samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
    handover.chunks.pop_front();
  }
  read.problem = std::move(handover.problem);
  handover.problem.clear();
  read.running = handover.running;
  return read;
}
