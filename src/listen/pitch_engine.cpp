#include "listen/pitch_engine.h"

// A placeholder until the engine lands: time is counted, nothing is read.
struct PitchEngine::State {
  double sample_rate;
  std::size_t frames = 0;
};

PitchEngine::PitchEngine(double sample_rate) : state_(std::make_unique<State>(State{sample_rate})) {}

PitchEngine::~PitchEngine() = default;

void PitchEngine::feed(std::span<const float> samples, std::vector<PitchReading>& /*readings*/) {
  state_->frames += samples.size();
}

void PitchEngine::skip(std::size_t frames) { state_->frames += frames; }
