/*
 * Clears the console and writes the fixed help text: a title, the supported systems and release
 * line, then one line for each key command.
 */
#include "platform/console_services.h"
#include "tuner.h"

void show_help() {
  clear_screen();
  // The numbers in the text are fixed wording, not the current settings.
  write_text("----------- Quorvelandis --------------------\n");
  write_text(
      " for NT4, Win2000 & WinXP\n"
      "         by the Quorvelandis authors, released 2026-12-12\n"
      "\n");
  // The letters are case-sensitive: lowercase e is the 6th string and uppercase E is the 1st.
  write_text(" e, a, d, g, b, E  - 6,5,4,3,2,1 strings open\n");
  write_text(" o - octave E: 1st string, 12th fret\n");
  write_text(" A - 440 Hz standard \t k - 1kHz tone\n");
  write_text(" s - strum 6 strings sequentially\n");
  write_text(" t - adjust tone interval in milliseconds\n");
  write_text(" r - reset default tone interval (400 ms)\n");
  write_text(" R - play 50 random tones between 37 - 2kHz\n");
  write_text(" i - this information \n");
  write_text(
      " c - clear screen\n"
      " q - quit application\n");
  write_text(
      "----------------------------------------------\n"
      "\n");
}
