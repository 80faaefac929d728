// The listener's standard input and output, made ready before anything is read or written.
#pragma once

// Standard input and output carry bytes as they are (a sound file may come on standard input),
// and a closed or broken output is seen as a failed write, never as a signal that ends the
// program.
void prepare_standard_streams();
