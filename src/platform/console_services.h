// The console and tone services: all the tuner's logic uses of the platform. One variant per
// platform is linked in by the build; tests link a recording fake instead.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string_view>

// Writes text to standard output, each "%lu" replaced by the next of `values` in plain decimal.
void write_text(std::string_view text, std::initializer_list<std::uint32_t> values = {});

// Reads one byte of standard input into `command`: returns 1, or -1 at end of input or on error.
int read_command(char& command);

// Reads an unsigned decimal number from the same input: returns 1 and stores it in `target`,
// 0 when something else stands there (left unread), or -1 at end of input.
int read_unsigned(std::uint32_t& target);

// Clears the console window; waits until it is done.
void clear_screen();

// Sounds a tone of `frequency` Hz for `duration` ms and returns when it has ended.
void Beep(std::uint32_t frequency, std::uint32_t duration);

// The calendar time in whole seconds since 1970: the system clock.
std::time_t calendar_time();

// Set-up before the help screen is drawn and tear-down after the last command: the process
// entry calls these around the command loop.
void start_console_services();
void finish_console_services();
