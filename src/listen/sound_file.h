// File mode's input: a sound file in any format, rate and channel count that libsndfile reads,
// mixed to mono.
#pragma once

#include <functional>
#include <span>
#include <string>

// Reads the sound file at `path` ("-" reads it from standard input, which may be a pipe): calls
// `start` once with its sample rate, then `take` with each block of mono samples in order, until
// the sound ends (a truncated file ends where its sound does) or `take` returns false. Returns
// an empty string, or why the file could not be read: it cannot be opened, is not sound, or its
// sample rate is not one the engines read (LOWEST_SAMPLE_RATE to HIGHEST_SAMPLE_RATE).
std::string read_sound_file(const std::string& path, const std::function<void(double)>& start,
                            const std::function<bool(std::span<const float>)>& take);

// The same for a file held whole in `bytes`, as standard input is when it is not a regular file.
std::string read_sound_bytes(std::span<const char> bytes, const std::function<void(double)>& start,
                             const std::function<bool(std::span<const float>)>& take);
