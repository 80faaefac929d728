#include "platform/console_services.h"
#include "tuner.h"

std::uint32_t note_interval;

void strum_strings() {
  for (const std::uint32_t frequency : {82U, 110U, 147U, 196U, 247U, 330U}) {
    Beep(frequency, note_interval);
  }
}

int command_loop() {
  note_interval = DEFAULT_NOTE_INTERVAL;
  show_help();

  char command = 0;
  int result = 0;
  while ((result = read_command(command)) == 1) {
    switch (command) {
      case 'q':
        return result;
      case 'c':
        clear_screen();
        break;
      case 'i':
        show_help();
        break;
      case 'e':  // 6th string open
        Beep(82, note_interval);
        break;
      case 'a':  // 5th string open
        Beep(110, note_interval);
        break;
      case 'd':  // 4th string open
        Beep(147, note_interval);
        break;
      case 'g':  // 3rd string open
        Beep(196, note_interval);
        break;
      case 'b':  // 2nd string open
        Beep(247, note_interval);
        break;
      case 'E':  // 1st string open
        Beep(330, note_interval);
        break;
      case 'o':  // 1st string at the 12th fret
        Beep(659, note_interval);
        break;
      case 'A':  // concert pitch
        Beep(440, note_interval);
        break;
      case 'k':  // test tone
        Beep(1000, note_interval);
        break;
      case 's':
        strum_strings();
        break;
      case 't':
        set_note_interval();
        break;
      case 'r':
        reset_note_interval();
        break;
      case 'R':
        play_random_tones();
        break;
      default:  // line feeds, spaces and every other byte do nothing
        break;
    }
  }
  return result;
}
