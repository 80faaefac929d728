/*
 * Reads the current calendar time from std::time at each call.
 */
#include <ctime>

#include "platform/console_services.h"

std::time_t calendar_time() { return std::time(nullptr); }
