#include <windows.h>

#include <algorithm>

#include "platform/console_services.h"

// windows.h declares the kernel's Beep(DWORD, DWORD) beside this one of std::uint32_t: the DWORD
// arguments pick the kernel's, so this is no call to itself. A tone the kernel cannot sound (no
// speaker, no driver) keeps its time in silence, as on Linux, so the rhythm of a strum or a run is
// the same everywhere.
void Beep(std::uint32_t frequency, std::uint32_t duration) {
  const DWORD start = GetTickCount();
  if (::Beep(DWORD{frequency}, DWORD{duration})) {
    return;
  }
  // Unsigned arithmetic keeps the elapsed time right across the tick count's wrap.
  const DWORD elapsed = GetTickCount() - start;
  DWORD left = duration > elapsed ? duration - elapsed : 0;
  while (left > 0) {
    // Sleep(INFINITE) would never return, so the longest tone is slept in two parts.
    const DWORD part = std::min<DWORD>(left, INFINITE - 1);
    Sleep(part);
    left -= part;
  }
}
