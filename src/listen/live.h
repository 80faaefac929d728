// Live listening: the sound input read, its readings shown on the terminal display or as plain
// lines, until q, Ctrl+C or SIGTERM.
#pragma once

#include "listen/options.h"

// Listens as `options` say; returns the exit status.
int listen_live(const Options& options);
