#include <windows.h>

#include "platform/console_services.h"

// windows.h declares the kernel's Beep(DWORD, DWORD) beside this one of std::uint32_t: the DWORD
// arguments pick the kernel's, so this is no call to itself. Its result is of no use to the
// tuner: a tone that cannot sound is passed over in silence.
void Beep(std::uint32_t frequency, std::uint32_t duration) {
  ::Beep(DWORD{frequency}, DWORD{duration});
}
