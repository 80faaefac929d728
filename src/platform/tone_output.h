// The Linux tone output behind Beep, as the console services drive it.
#pragma once

// Gets the sound output ready before the first tone is asked for.
void open_tone_output();

// No command is waiting: the last tone ends into silence here.
void end_tone_into_silence();

// The program is ending: the last tone is heard to its end.
void close_tone_output();
