// alsa-lib's `default` playback device as the tone output drives it. alsa-lib's `default` is
// whatever the machine plays sound through: PulseAudio, PipeWire or a bare sound card.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tones/sound_device.h"

class AlsaPcm : public SoundDevice {
 public:
  AlsaPcm() = default;
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;
  ~AlsaPcm() override { close(); }

  // Reads the machine's ALSA configuration afresh at every call, so that a sound server started
  // since the last attempt is found: what `default` is can depend on whether one is running.
  bool open() override;
  void close() override;
  bool is_open() const override { return pcm_ != nullptr; }
  bool restart_and_measure(Fill& fill) override;
  bool write(std::span<const std::int16_t> frames, std::size_t& written) override;
  bool stop() override;
  bool drain() override;
  const std::string& error() const override { return error_; }

 private:
  bool check(int result, const char* what);
  bool open_default();
  bool set_up();
  bool set_start_threshold();

  snd_pcm_t* pcm_ = nullptr;
  std::size_t buffer_frames_ = 0;
  std::string error_;
};
