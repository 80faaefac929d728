#include <conio.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/listen/terminal.h"

namespace {
// A console's Ctrl+C, Ctrl+Break and close come to a handler on a thread of their own; this is
// where it leaves them for stop_requested. The handler has no other way to reach the program.
std::atomic<bool> stop_signalled{
    false};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

BOOL WINAPI on_console_event(DWORD /*event*/) {
  stop_signalled = true;
  return TRUE;
}
}  // namespace

struct Terminal::State {
  bool console_input = false;
  bool input_ended = false;
};

Terminal::Terminal() : state_(std::make_unique<State>()) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  state_->console_input = _isatty(0) != 0;
}

Terminal::~Terminal() { SetConsoleCtrlHandler(on_console_event, FALSE); }

std::optional<char> Terminal::key() {
  if (state_->console_input) {
    if (_kbhit() != 0) {
      return static_cast<char>(_getch());
    }
    return std::nullopt;
  }
  if (state_->input_ended) {
    return std::nullopt;
  }
  // Piped input: a byte only when one is waiting, so the listener never blocks on it.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD waiting = 0;
  if (PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) == 0) {
    state_->input_ended = true;
    return std::nullopt;
  }
  char key = 0;
  DWORD count = 0;
  if (waiting > 0 && ReadFile(input, &key, 1, &count, nullptr) != 0 && count == 1) {
    return key;
  }
  return std::nullopt;
}

bool Terminal::stop_requested() { return stop_signalled; }

bool Terminal::write(std::string_view text) {
  while (!text.empty()) {
    const int count = _write(1, text.data(), static_cast<unsigned int>(text.size()));
    if (count <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// A console that cannot take escape sequences (before Windows 10) is treated as no terminal:
// it gets plain lines.
bool Terminal::output_is_terminal() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (_isatty(1) == 0 || GetConsoleMode(output, &mode) == 0) {
    return false;
  }
  return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool Terminal::utf8() { return GetConsoleOutputCP() == CP_UTF8; }

const char* Terminal::type() {
  const char* term = std::getenv("TERM");
  if (term == nullptr && output_is_terminal()) {
    return "xterm";
  }
  return term;
}
