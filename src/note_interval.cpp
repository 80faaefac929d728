#include "platform/console_services.h"
#include "tuner.h"

void set_note_interval() {
  write_text("Enter note interval (milliseconds) ..\n");
  // Whatever follows the number, or the byte that stopped a failed read, is left for the
  // command loop to read as commands.
  if (read_unsigned(note_interval) == 1) {
    write_text("Note interval set to: %lu ms\n", {note_interval});
  } else {
    write_text("Problem setting interval ... resetting to default\n");
    note_interval = DEFAULT_NOTE_INTERVAL;
  }
}

void reset_note_interval() { note_interval = DEFAULT_NOTE_INTERVAL; }
