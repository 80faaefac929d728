// Live capture through alsa-lib's `default` capture device: PulseAudio's or PipeWire's default
// source, or a bare sound card.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/listen/capture.h"
#include "platform/listen/capture_session.h"

namespace {
// Long enough to ride out the listener held back for a few hundred milliseconds without losing
// a sample; longer than PipeWire's largest graph cycle (4096 frames).
constexpr unsigned int BUFFER_MICROSECONDS = 500000;
// How often the sound server hands sound over: once a frame of the display (25 a second), so
// that each frame has new sound, and no oftener. Each hand-over wakes three threads (libpulse's,
// the capture thread and the main one): at 20 ms the wake-ups were a third of the listener's CPU.
constexpr unsigned int PERIOD_MICROSECONDS = 40000;
// The capture thread waits this long at most for sound before it looks whether to stop.
constexpr std::chrono::milliseconds THREAD_WAIT{100};
// At the end, how long a capture thread held up by a sound server is waited for before it is
// left behind.
constexpr std::chrono::milliseconds END_GRACE{300};
// Frames taken from the device at a time.
constexpr snd_pcm_uframes_t READ_FRAMES = 4096;

// How holes are told here. alsa-lib says how much sound the device holds unread (its delay), so
// what is missing by the clock beyond that is sound lost or late.
constexpr CaptureTiming ALSA_TIMING{
    // PipeWire's plugin loses the cycles a frozen client misses without a word. Smaller
    // differences are the server's own timing, and the clocks of the device and the machine
    // drifting apart.
    .hole = std::chrono::milliseconds{40},
    // A server held back hands sound over in a burst, and the first part of a burst can come
    // alone: two periods.
    .confirm = std::chrono::milliseconds{80},
    // The server keeps the sound of a listener held back, up to the buffer's half second; what
    // it loses beyond that, the clock tells.
    .held_back = std::nullopt,
    // The first sound after a hole in PipeWire's capture is one graph cycle of something else
    // (measured: 512 frames that fit neither side): a period's worth goes with the hole.
    .spoilt = CaptureTiming::Spoilt::first_period,
};

// alsa-lib would otherwise print its own messages on the user's terminal. Its handler type is a
// C variadic function.
void ignore_alsa_message(  // NOLINT(cert-dcl50-cpp)
    const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
    const char* /*format*/, ...) {}

// alsa-lib's `default` capture device.
class AlsaCapture : public CaptureDevice {
 public:
  explicit AlsaCapture(unsigned int rate) : rate_(rate) {}
  ~AlsaCapture() override { AlsaCapture::close(); }
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  std::optional<std::string> open() override;
  void close() override;
  bool take(std::vector<float>& samples, std::chrono::milliseconds timeout,
            std::string& problem) override;
  double unread_frames() override;
  std::size_t period_frames() const override { return period_frames_; }
  std::string_view name() const override { return "capture device"; }

 private:
  unsigned int rate_;
  snd_pcm_t* pcm_ = nullptr;
  // alsa-lib reads its configuration once per process into a tree of its own; each attempt to
  // open the device reads it afresh into this one, so that a sound server started after the
  // listener (its plugin's configuration installed meanwhile, say) is found.
  snd_config_t* config_ = nullptr;
  // The frames the server hands over at a time.
  snd_pcm_uframes_t period_frames_ = 0;
};

void AlsaCapture::close() {
  if (pcm_ != nullptr) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  if (config_ != nullptr) {
    snd_config_delete(config_);
    config_ = nullptr;
  }
}
}  // namespace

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
    // The listener is woken only for what it waits for: a step that brought nothing would wake
    // it for nothing.
    if (!chunks.empty() || !problem.empty()) {
      changed.notify_all();
    }
  }
};

// The capture thread: the device is driven apart from the listener, so that a sound server that
// stops answering (opening and closing the device wait on it) never holds up the keys, the
// signals or the display.
void capture_thread(const std::shared_ptr<AlsaCapture>& device, unsigned int rate,
                    const std::shared_ptr<Handover>& handover) {
  CaptureSession session(*device, std::chrono::steady_clock::now, rate, ALSA_TIMING);
  std::vector<float> samples;
  for (;;) {
    {
      const std::lock_guard lock(handover->mutex);
      if (handover->stopping) {
        break;
      }
    }
    samples.clear();
    const CaptureSession::Step step = session.step(samples, THREAD_WAIT);
    handover->publish(step.read, samples);
    std::this_thread::sleep_for(step.idle);
  }
  session.close();
  const std::lock_guard lock(handover->mutex);
  handover->finished = true;
  handover->changed.notify_all();
}

std::optional<std::string> AlsaCapture::open() {
  snd_lib_error_set_handler(ignore_alsa_message);
  snd_config_update_t* update = nullptr;
  int result = snd_config_update_r(&config_, &update, nullptr);
  if (update != nullptr) {
    snd_config_update_free(update);
  }
  if (result < 0) {
    close();
    return std::string("cannot read alsa-lib's configuration: ") + snd_strerror(result);
  }
  result = snd_pcm_open_lconf(&pcm_, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, config_);
  if (result < 0) {
    pcm_ = nullptr;
    close();
    return std::string("cannot open the default capture device: ") + snd_strerror(result);
  }
  snd_pcm_hw_params_t* params = nullptr;
  unsigned int buffer_time = BUFFER_MICROSECONDS;
  unsigned int period_time = PERIOD_MICROSECONDS;
  const char* step = "cannot set up the capture device";
  result = snd_pcm_hw_params_malloc(&params);
  if (result >= 0) {
    result = snd_pcm_hw_params_any(pcm_, params);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  }
  if (result >= 0) {
    step = "cannot set up the capture device for one channel of float samples";
    result = snd_pcm_hw_params_set_format(pcm_, params, SND_PCM_FORMAT_FLOAT);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_channels(pcm_, params, 1);
  }
  if (result >= 0) {
    step = "cannot set up the capture device's rate";
    result = snd_pcm_hw_params_set_rate_resample(pcm_, params, 1);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_rate(pcm_, params, rate_, 0);
  }
  if (result >= 0) {
    step = "cannot set up the capture device's buffer";
    result = snd_pcm_hw_params_set_buffer_time_near(pcm_, params, &buffer_time, nullptr);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_set_period_time_near(pcm_, params, &period_time, nullptr);
  }
  if (result >= 0) {
    step = "cannot set up the capture device";
    result = snd_pcm_hw_params(pcm_, params);
  }
  if (result >= 0) {
    result = snd_pcm_hw_params_get_period_size(params, &period_frames_, nullptr);
  }
  if (params != nullptr) {
    snd_pcm_hw_params_free(params);
  }
  if (result >= 0) {
    step = "cannot start the capture device";
    result = snd_pcm_start(pcm_);
  }
  if (result < 0) {
    close();
    return std::string(step) + ": " + snd_strerror(result);
  }
  return std::nullopt;
}

bool AlsaCapture::take(std::vector<float>& samples, std::chrono::milliseconds timeout,
                       std::string& problem) {
  const int waited = snd_pcm_wait(pcm_, static_cast<int>(timeout.count()));
  if (waited < 0 && waited != -EPIPE && waited != -ESTRPIPE) {
    problem = std::string("waiting on the capture device failed: ") + snd_strerror(waited);
    return false;
  }
  for (;;) {
    const std::size_t start = samples.size();
    samples.resize(start + READ_FRAMES);
    snd_pcm_sframes_t count = snd_pcm_readi(pcm_, samples.data() + start, READ_FRAMES);
    samples.resize(start + static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0) {
      continue;
    }
    if (count == -EAGAIN || count == 0) {
      return true;
    }
    if (count == -EPIPE || count == -ESTRPIPE) {
      // An overrun (the listener held back longer than the buffer holds), or a suspended card:
      // what the buffer held is dropped with the restart, and the clock tells how much sound
      // went by unheard.
      count = snd_pcm_prepare(pcm_);
      if (count >= 0) {
        count = snd_pcm_start(pcm_);
      }
      if (count >= 0) {
        return true;
      }
    }
    problem =
        std::string("reading the capture device failed: ") + snd_strerror(static_cast<int>(count));
    return false;
  }
}

double AlsaCapture::unread_frames() {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) {
    delay = 0;
  }
  return static_cast<double>(delay);
}

struct Capture::State {
  unsigned int rate;
  std::shared_ptr<AlsaCapture> device;
  std::shared_ptr<Handover> handover = std::make_shared<Handover>();
  std::thread thread;
};

Capture::Capture(unsigned int sample_rate) : state_(std::make_unique<State>()) {
  state_->rate = sample_rate;
  state_->device = std::make_shared<AlsaCapture>(sample_rate);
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
    state_->thread = std::thread(capture_thread, state_->device, state_->rate, state_->handover);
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
