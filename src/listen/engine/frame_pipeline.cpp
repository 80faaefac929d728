#include "listen/engine/frame_pipeline.h"

#include <algorithm>
#include <cmath>

namespace {

// A peak at all stands 12 dB over the local noise floor: a partial's candidate. (A note needs
// partials clearer still; the engines judge that.)
constexpr double PEAK_RATIO = 15.85;
// Peaks are looked for from a little under the lowest first partial, to find it when it is flat.
constexpr double BELOW_LOWEST = 0.8;
// The highest partial looked for lies under this share of the sample rate, clear of the
// anti-aliasing filter's slope below the Nyquist frequency.
constexpr double BAND_EDGE = 0.45;
// Bins transformed past the top of the band: the peak interpolation reads a bin either side.
constexpr std::size_t SPARE_BINS = 3;

// Where a hop steps into sound: its first sample at least this share of its loudest.
constexpr float STEP_SHARE = 0.25F;

std::size_t edge_in(std::span<const float> hop) {
  float loudest = 0.0F;
  for (const float sample : hop) {
    loudest = std::max(loudest, std::abs(sample));
  }
  const auto step = std::find_if(hop.begin(), hop.end(), [&](float sample) {
    return std::abs(sample) >= STEP_SHARE * loudest;
  });
  return static_cast<std::size_t>(step - hop.begin());
}

std::size_t power_of_two_frame(double sample_rate, double frame_seconds) {
  std::size_t size = 256;
  while (static_cast<double>(size) < frame_seconds * sample_rate) {
    size *= 2;
  }
  return size;
}

}  // namespace

FramePipeline::FramePipeline(double sample_rate, const FrameSettings& settings)
    : sample_rate_(sample_rate),
      settings_(settings),
      hop_(static_cast<std::size_t>(std::lround(sample_rate * settings.hop_seconds))),
      pair_(power_of_two_frame(sample_rate, settings.frame_seconds)),
      window_(pair_.size(), hop_),
      onsets_(settings.onset_history_hops, settings.onset_refractory_hops),
      bin_hz_(sample_rate / static_cast<double>(pair_.size())),
      top_hz_(std::min(settings.top_hz, BAND_EDGE * sample_rate)),
      top_bin_(std::min(pair_.size() / 2 + 1,
                        static_cast<std::size_t>(top_hz_ / bin_hz_) + SPARE_BINS)) {}

void FramePipeline::feed(std::span<const float> samples,
                         const std::function<void(const Frame&)>& analyse) {
  window_.feed(samples, [&] { next_frame(analyse); });
}

void FramePipeline::skip(std::size_t count) {
  window_.skip(count);
  pair_.forget();
  start_ = window_.heard();
  after_hole_ = true;
}

void FramePipeline::find_frame_peaks(std::size_t length, double lobe_scale) {
  pair_.transform(window_.samples(), hop_, length, top_bin_);
  // The noise floor changes slowly: made afresh while the window grows, then now and then.
  const bool refresh_floor =
      floor_stale_ || length != pair_.previous_length() || index_ % settings_.floor_frames == 0;
  floor_stale_ = false;
  find_peaks(pair_.power(), bin_hz_, lobe_scale, BELOW_LOWEST * settings_.lowest_hz, top_hz_,
             PEAK_RATIO, settings_.floor_shape, refresh_floor, floor_, band_, peaks_);
  // Side lobes of whatever is loudest, in the band or under it: a constant offset's (a stretch
  // of samples held at full scale) lobe stands at 0 Hz, and its side lobes in the band, with
  // phases that do not turn, were once read as a note.
  const std::vector<double>& power = pair_.power();
  const double loudest = *std::max_element(power.begin(), power.end());
  const double side_lobes =
      length < pair_.size() ? settings_.growing_side_lobes : settings_.side_lobes;
  std::erase_if(peaks_, [&](const SpectralPeak& p) { return p.power < side_lobes * loudest; });
}

void FramePipeline::next_frame(const std::function<void(const Frame&)>& analyse) {
  const bool onset = onsets_.update(window_.hop_energy());
  if (onset) {
    start_ = window_.heard() - hop_;
    if (settings_.from_the_step) {
      start_ += edge_in(window_.samples().last(hop_));
    }
    after_hole_ = false;
  }
  const std::size_t length = window_.frame_length(start_, pair_.size());
  const double shortest =
      after_hole_ ? std::max(settings_.min_frame_seconds, settings_.min_frame_after_hole_seconds)
                  : settings_.min_frame_seconds;
  Frame frame{index_,
              static_cast<double>(window_.heard()) / sample_rate_,
              onset,
              length,
              static_cast<double>(length) >= shortest * sample_rate_,
              0.0,
              bin_hz_,
              0.0,
              static_cast<double>(hop_) / sample_rate_,
              &pair_,
              {}};
  if (frame.analysed) {
    frame.lobe_scale = static_cast<double>(pair_.size()) / static_cast<double>(length);
    frame.peak_bin_hz = bin_hz_ * frame.lobe_scale;
    if (window_.silent() >= length + hop_) {
      // Digital silence (a muted input, a file's lead-in): no peaks, and no work to find none.
      pair_.silence(top_bin_);
      peaks_.clear();
      floor_stale_ = true;
    } else {
      find_frame_peaks(length, frame.lobe_scale);
    }
    frame.peaks = peaks_;
  }
  analyse(frame);
  pair_.next(length);
  ++index_;
}
