/*
 * SIGPIPE is ignored, so writing to a closed pipe just fails.
 */
#include <csignal>

#include "platform/listen/standard_streams.h"

void prepare_standard_streams() { static_cast<void>(std::signal(SIGPIPE, SIG_IGN)); }
