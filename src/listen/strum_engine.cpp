#include "listen/strum_engine.h"

// A first stand-in while the engine is built: it hears nothing.
struct StrumEngine::State {
  double sample_rate;
  std::vector<double> open_strings;
};

StrumEngine::StrumEngine(double sample_rate, std::span<const double> open_strings)
    : state_(std::make_unique<State>(
          State{sample_rate, std::vector<double>(open_strings.begin(), open_strings.end())})) {}

StrumEngine::~StrumEngine() = default;

void StrumEngine::feed(std::span<const float> /*samples*/,
                       std::vector<StrumReading>& /*readings*/) {}

void StrumEngine::skip(std::size_t /*frames*/) {}
