// The tuner's own logic: the command loop and its key map, the help screen, the note interval
// and the random tone run. It reaches the platform only through console_services.h.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t DEFAULT_NOTE_INTERVAL = 400;  // milliseconds
inline constexpr std::int32_t RANDOM_TONE_COUNT = 50;

// The length of every tone, in milliseconds; read afresh for each tone.
extern std::uint32_t note_interval;

// Runs the whole program: sets the note interval, shows the help screen, then acts on commands
// until `q` (returns 1) or the end of input (returns -1).
int command_loop();

// Sounds the six open strings, lowest first, back to back.
void strum_strings();

// Clears the console and writes the help screen.
void show_help();

// `t`: asks for a note interval and reads it; falls back to the default when none can be read.
void set_note_interval();

// `r`: restores the default note interval silently.
void reset_note_interval();

// `R`: sounds RANDOM_TONE_COUNT tones of random pitch, seeded from the calendar time on every
// call.
void play_random_tones();

// The program's own linear congruential generator, so a run is the same on every platform.
void random_seed(std::int32_t seed);
std::uint32_t random_draw();  // 0 to 32767

// The pitch of a random tone for a draw: 37 Hz for 0 up to 2037 Hz for 32767.
std::uint32_t random_tone_frequency(std::uint32_t draw);
