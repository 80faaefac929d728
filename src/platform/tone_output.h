// The Linux tone output behind Beep, as the console services drive it.
#pragma once

// Gets the sound output ready before the first tone is asked for.
void open_tone_output();

// The hand-off from the input to the tone output. Beep returns a little before its tone has
// ended, so that a tone asked for next follows on with no gap. The input calls this when it is
// about to wait and nothing more is waiting to be read: no tone follows at once, so the last one
// fades out into silence, plays to its end and the sound stream stops until the next tone.
void no_tone_follows();

// The program is ending: the last tone is heard to its end.
void close_tone_output();
