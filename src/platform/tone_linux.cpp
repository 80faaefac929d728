#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/console_services.h"
#include "platform/tone_output.h"
#include "platform/tone_synth.h"

namespace {
constexpr unsigned int RATE = 48000;
constexpr unsigned int BUFFER_MICROSECONDS = 40000;  // alsa-lib makes periods of a quarter of it

// alsa-lib would otherwise print its own messages on the user's terminal. Its handler type is a
// C variadic function.
void ignore_alsa_message(  // NOLINT(cert-dcl50-cpp)
    const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
    const char* /*format*/, ...) {}

// The `default` PCM of alsa-lib, kept open for the whole run and fed by the tone generator.
class AlsaToneOutput {
 public:
  AlsaToneOutput() noexcept = default;
  AlsaToneOutput(const AlsaToneOutput&) = delete;
  AlsaToneOutput& operator=(const AlsaToneOutput&) = delete;
  ~AlsaToneOutput() { close(); }

  // Opens the device at start-up, left stopped until the first tone.
  void open() {
    snd_lib_error_set_handler(ignore_alsa_message);
    static_cast<void>(open_device());
  }

  // Sounds a tone and returns when at most a period of it is left in the device; false when no
  // sound could be had for it, so the caller keeps its time in silence.
  bool play(std::uint32_t frequency, std::uint32_t duration) {
    if (pcm_ == nullptr && !lost_) {
      say_no_sound();
      return false;
    }
    if (pcm_ == nullptr && !open_device()) {
      return false;
    }
    if (sound(frequency, duration)) {
      return true;
    }
    // A device lost while the tuner waited for a key fails before this tone sounded at all: it
    // can have the tone at once if it is back.
    const bool sounded = sounded_;
    report_loss();
    if (sounded || !open_device()) {
      return false;
    }
    if (sound(frequency, duration)) {
      return true;
    }
    report_loss();
    return false;
  }

  // No tone follows at once: the last one fades out, is heard to its end, and the stream stops.
  void end_into_silence() {
    if (pcm_ == nullptr || synth_.after_silence()) {
      return;
    }
    synth_.end_into_silence();
    if (!write_tone(synth_.frames_left()) || !start_if_prepared() ||
        !check(snd_pcm_drain(pcm_), "cannot play the tone to its end")) {
      report_loss();
    }
  }

  // The program ends: the last tone is heard to its end and alsa-lib lets go of everything.
  void close() {
    end_into_silence();
    if (pcm_ != nullptr) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
    snd_config_update_free_global();
  }

 private:
  bool sound(std::uint32_t frequency, std::uint32_t duration) {
    sounded_ = false;
    // After a drain the stream is stopped, and PulseAudio's side of it corked, until prepared.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_SETUP &&
        !check(snd_pcm_prepare(pcm_), "cannot restart the sound stream")) {
      return false;
    }
    // The tail held back from the tone before follows on without a fade.
    if (!write_tone(synth_.frames_left())) {
      return false;
    }
    synth_.begin_tone(frequency, duration);
    return write_tone(synth_.frames_before_end()) && wait_until_nearly_played();
  }

  bool open_device() {
    // Opened without blocking, so a card that another program holds is reported, not waited for.
    if (!check(snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK),
               "cannot open the default sound device")) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_uframes_t buffer_frames = 0;
    if (!check(snd_pcm_nonblock(pcm_, 0), "cannot make the sound device wait for room") ||
        !check(snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE,
                                  1, BUFFER_MICROSECONDS),
               "cannot set up the sound device for 48 kHz") ||
        !check(snd_pcm_get_params(pcm_, &buffer_frames, &period_frames_),
               "cannot read the sound device's buffer size") ||
        !start_at_one_period() || !check(snd_pcm_drop(pcm_), "cannot stop the sound stream")) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    lost_ = false;
    return true;
  }

  // The stream starts, and after an underrun starts again, as soon as a period is in the buffer:
  // PulseAudio's plugin makes the start threshold its prebuffer, and with the default (a full
  // buffer) a stream that ran dry would wait forever for data held back until it plays.
  bool start_at_one_period() {
    snd_pcm_sw_params_t* params = nullptr;
    if (!check(snd_pcm_sw_params_malloc(&params), "out of memory")) {
      return false;
    }
    const bool set =
        check(snd_pcm_sw_params_current(pcm_, params), "cannot read the sound stream's settings") &&
        check(snd_pcm_sw_params_set_start_threshold(pcm_, params, period_frames_),
              "cannot set the sound stream's start") &&
        check(snd_pcm_sw_params(pcm_, params), "cannot set up the sound stream");
    snd_pcm_sw_params_free(params);
    return set;
  }

  // Renders `frames` of the current tone into the device, a period at a time.
  bool write_tone(std::uint64_t frames) {
    while (frames > 0) {
      const std::size_t count = synth_.render(std::span(block_).first(
          std::min<std::uint64_t>({frames, block_.size(), period_frames_})));
      frames -= count;
      for (std::size_t done = 0; done < count;) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm_, block_.data() + done, count - done);
        if (written < 0) {
          // An underrun or a signal is recovered from; anything else means the device is gone.
          written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
          if (!check(static_cast<int>(written), "cannot write to the sound device")) {
            return false;
          }
          continue;
        }
        done += static_cast<std::size_t>(written);
        sounded_ = true;
      }
    }
    return true;
  }

  // A tone shorter than the device's start threshold has to be started by hand.
  bool start_if_prepared() {
    return snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED ||
           check(snd_pcm_start(pcm_), "cannot start the sound stream");
  }

  bool wait_until_nearly_played() {
    if (!start_if_prepared()) {
      return false;
    }
    for (;;) {
      snd_pcm_sframes_t delay = 0;
      const int result = snd_pcm_delay(pcm_, &delay);
      // A stream that ran dry (the server or the tuner kept from the processor) has played all
      // it was given; the next write recovers. alsa-lib says so by -EPIPE, PulseAudio's plugin
      // only by the state, while it may still report a delay that never shrinks.
      if (result == -EPIPE || (result >= 0 && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)) {
        return true;
      }
      if (!check(result, "cannot read the sound device's position")) {
        return false;
      }
      if (delay <= static_cast<snd_pcm_sframes_t>(period_frames_)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(
          (delay - static_cast<snd_pcm_sframes_t>(period_frames_)) * 1000000 / RATE));
    }
  }

  bool check(int result, const char* what) {
    if (result >= 0) {
      return true;
    }
    error_ = std::string(what) + ": " + snd_strerror(result);
    return false;
  }

  // Said at the first tone rather than at start-up, where the help screen would clear it away.
  void say_no_sound() {
    if (!said_no_sound_) {
      // A failed write to stderr has nowhere else to be reported.
      static_cast<void>(std::fprintf(
          stderr, "quorvelandis: no sound output: %s; tones will be silent\n", error_.c_str()));
      said_no_sound_ = true;
    }
  }

  // The device failed in mid-run: one line, silence, and another try at the next tone.
  void report_loss() {
    if (pcm_ == nullptr) {
      return;  // a failed retry after a loss already reported
    }
    static_cast<void>(std::fprintf(
        stderr, "quorvelandis: sound output lost: %s; tones will be silent until it is back\n",
        error_.c_str()));
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    lost_ = true;
    synth_ = ToneSynth(RATE);
  }

  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t period_frames_ = 0;
  bool lost_ = false;
  bool said_no_sound_ = false;
  bool sounded_ = false;  // some of the current tone reached the device
  std::string error_;
  ToneSynth synth_{RATE};
  std::array<std::int16_t, 2048> block_{};
};

AlsaToneOutput tone_output;
}  // namespace

void open_tone_output() { tone_output.open(); }

void end_tone_into_silence() { tone_output.end_into_silence(); }

void close_tone_output() { tone_output.close(); }

// A tone that cannot be sounded keeps its time in silence, so the program's rhythm is the same.
void Beep(std::uint32_t frequency, std::uint32_t duration) {
  if (duration == 0) {
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration);
  if (!tone_output.play(frequency, duration)) {
    std::this_thread::sleep_until(end);
  }
}
