#include "platform/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace {
// Long enough to keep sound queued through a stall of the tuner or the sound server of a
// hundred milliseconds or more, and longer than PipeWire's largest graph cycle (4096 frames).
constexpr unsigned int BUFFER_MICROSECONDS = 500000;
// How often the sound server asks for more. Each request wakes the client, so a long period
// keeps the tuner's CPU low; the tone output tops the buffer up at the same pace.
constexpr unsigned int PERIOD_MICROSECONDS = 200000;
// The stream starts, and after running dry starts again, once this much is queued (20 ms).
// PulseAudio's plugin makes the start threshold its prebuffer: with a full period or buffer, a
// stream that ran dry would wait for more than a short last tone ever gives it.
constexpr snd_pcm_uframes_t START_THRESHOLD_FRAMES = 960;

// alsa-lib would otherwise print its own messages on the user's terminal. Its handler type is a
// C variadic function.
void ignore_alsa_message(  // NOLINT(cert-dcl50-cpp)
    const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
    const char* /*format*/, ...) {}
}  // namespace

bool AlsaPcm::check(int result, const char* what) {
  if (result >= 0) {
    return true;
  }
  error_ = std::string(what) + ": " + snd_strerror(result);
  return false;
}

bool AlsaPcm::open() {
  snd_lib_error_set_handler(ignore_alsa_message);
  if (!open_default()) {
    return false;
  }
  // Left stopped until the first tone, so no stream runs while the tuner waits for a key.
  if (!set_up() || !set_start_threshold() || !stop()) {
    close();
    return false;
  }
  return true;
}

// alsa-lib's own snd_pcm_open reads the configuration once per process and keeps it, and
// PulseAudio's hook (Debian's alsa.conf.d/pulse.conf) makes `default` its plugin only if a
// server was running at that moment: a server started later would never be reached. So each
// attempt reads a configuration tree of its own, freed once the device is open (the device
// keeps nothing of it). alsa-lib's global configuration is never read, nor freed: freeing it
// strands what PipeWire's plugin keeps.
bool AlsaPcm::open_default() {
  snd_config_t* configuration = nullptr;
  snd_config_update_t* files = nullptr;
  if (!check(snd_config_update_r(&configuration, &files, nullptr),
             "cannot read the sound configuration")) {
    return false;
  }
  // Non-blocking: a card another program holds is reported, not waited for, and a full buffer
  // makes a write return at once.
  const bool opened = check(snd_pcm_open_lconf(&pcm_, "default", SND_PCM_STREAM_PLAYBACK,
                                               SND_PCM_NONBLOCK, configuration),
                            "cannot open the default sound device");
  snd_config_delete(configuration);
  snd_config_update_free(files);
  if (!opened) {
    pcm_ = nullptr;
  }
  return opened;
}

bool AlsaPcm::set_up() {
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_uframes_t buffer = 0;
  unsigned int buffer_time = BUFFER_MICROSECONDS;
  unsigned int period_time = PERIOD_MICROSECONDS;
  const bool set =
      check(snd_pcm_hw_params_malloc(&params), "out of memory") &&
      check(snd_pcm_hw_params_any(pcm_, params), "cannot read the sound device's settings") &&
      check(snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED),
            "cannot set up the sound device") &&
      check(snd_pcm_hw_params_set_format(pcm_, params, SND_PCM_FORMAT_S16),
            "cannot set up the sound device for 16-bit sound") &&
      check(snd_pcm_hw_params_set_channels(pcm_, params, 1),
            "cannot set up the sound device for one channel") &&
      check(snd_pcm_hw_params_set_rate_resample(pcm_, params, 1),
            "cannot set up the sound device") &&
      check(snd_pcm_hw_params_set_rate(pcm_, params, RATE, 0),
            "cannot set up the sound device for 48 kHz") &&
      check(snd_pcm_hw_params_set_buffer_time_near(pcm_, params, &buffer_time, nullptr),
            "cannot set the sound device's buffer") &&
      check(snd_pcm_hw_params_set_period_time_near(pcm_, params, &period_time, nullptr),
            "cannot set the sound device's period") &&
      check(snd_pcm_hw_params(pcm_, params), "cannot set up the sound device") &&
      check(snd_pcm_hw_params_get_buffer_size(params, &buffer),
            "cannot read the sound device's buffer size");
  if (params != nullptr) {
    snd_pcm_hw_params_free(params);
  }
  buffer_frames_ = buffer;
  return set;
}

bool AlsaPcm::set_start_threshold() {
  snd_pcm_sw_params_t* params = nullptr;
  if (!check(snd_pcm_sw_params_malloc(&params), "out of memory")) {
    return false;
  }
  const bool set =
      check(snd_pcm_sw_params_current(pcm_, params), "cannot read the sound stream's settings") &&
      check(snd_pcm_sw_params_set_start_threshold(pcm_, params, START_THRESHOLD_FRAMES),
            "cannot set the sound stream's start") &&
      check(snd_pcm_sw_params(pcm_, params), "cannot set up the sound stream");
  snd_pcm_sw_params_free(params);
  return set;
}

void AlsaPcm::close() {
  if (pcm_ != nullptr) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
}

bool AlsaPcm::restart_and_measure(Fill& fill) {
  // A stream is made ready to start again here, when a tone is to follow: after a stop (not
  // before: PulseAudio's plugin leaves a ready stream uncorked, and this is where a server gone
  // while the tuner waited for a key shows), and after it ran dry (the tuner or the server kept
  // from the processor), which alsa-lib says by -EPIPE and PulseAudio's plugin sometimes only by
  // the state, while it goes on reporting a delay that never shrinks.
  const bool stopped = snd_pcm_state(pcm_) == SND_PCM_STATE_SETUP;
  const snd_pcm_sframes_t room = stopped ? 0 : snd_pcm_avail_update(pcm_);
  const snd_pcm_state_t state = snd_pcm_state(pcm_);
  if (stopped || room == -EPIPE || state == SND_PCM_STATE_XRUN) {
    fill = {buffer_frames_, 0, false};
    return check(snd_pcm_prepare(pcm_), "cannot restart the sound stream");
  }
  if (!check(static_cast<int>(room), "cannot read the sound device's position")) {
    return false;
  }
  // Before the stream starts, what is queued is what was written; PulseAudio's plugin cannot
  // tell a delay until then.
  snd_pcm_sframes_t queued = 0;
  if (state == SND_PCM_STATE_RUNNING) {
    if (!check(snd_pcm_delay(pcm_, &queued), "cannot read the sound device's position")) {
      return false;
    }
  } else {
    queued = static_cast<snd_pcm_sframes_t>(buffer_frames_) - room;
  }
  fill = {static_cast<std::size_t>(room),
          static_cast<std::size_t>(std::max<snd_pcm_sframes_t>(queued, 0)),
          state == SND_PCM_STATE_RUNNING};
  return true;
}

bool AlsaPcm::write(std::span<const std::int16_t> frames, std::size_t& written) {
  written = 0;
  while (written < frames.size()) {
    const snd_pcm_sframes_t result =
        snd_pcm_writei(pcm_, frames.data() + written, frames.size() - written);
    if (result == -EAGAIN) {
      break;  // full: the rest waits for room
    }
    if (result < 0) {
      // Running dry, a signal or a suspend is recovered from; anything else means the device
      // is gone.
      if (!check(snd_pcm_recover(pcm_, static_cast<int>(result), 1),
                 "cannot write to the sound device")) {
        return false;
      }
      continue;
    }
    written += static_cast<std::size_t>(result);
  }
  // Less than the start threshold (a short tone, or the first frames of one) is started by hand.
  return written == 0 || snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED ||
         check(snd_pcm_start(pcm_), "cannot start the sound stream");
}

bool AlsaPcm::stop() { return check(snd_pcm_drop(pcm_), "cannot stop the sound stream"); }

bool AlsaPcm::drain() {
  return check(snd_pcm_nonblock(pcm_, 0), "cannot wait for the sound device") &&
         check(snd_pcm_drain(pcm_), "cannot play the sound to its end");
}
