#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/listen/terminal.h"

struct Terminal::State {
  std::optional<termios> saved;  // the terminal's settings to put back, when input is one
  bool input_ended = false;
  sigset_t stop_signals{};
};

Terminal::Terminal() : state_(std::make_unique<State>()) {
  // Held, not handled: they wait until stop_requested looks, so no handler and no global flag.
  sigemptyset(&state_->stop_signals);
  sigaddset(&state_->stop_signals, SIGINT);
  sigaddset(&state_->stop_signals, SIGTERM);
  sigaddset(&state_->stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &state_->stop_signals, nullptr);
  termios settings{};
  if (isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) != getpgrp()) {
    // Started in the background (`quorvelandis-listen --plain > log &`): touching the terminal
    // would stop the listener (SIGTTOU, SIGTTIN), so it takes no keys; signals end it.
    state_->input_ended = true;
  } else if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &settings) == 0) {
    state_->saved = settings;
    // Keys at once and unechoed; Ctrl+C still signals, output is still processed.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }
}

Terminal::~Terminal() {
  if (state_->saved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &*state_->saved);
  }
}

std::optional<char> Terminal::key() {
  if (state_->input_ended) {
    return std::nullopt;
  }
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) {
    return std::nullopt;
  }
  char key = 0;
  const ssize_t count = ::read(STDIN_FILENO, &key, 1);
  if (count == 1) {
    return key;
  }
  // The end of piped input, or input that cannot be read: no more keys, and no busy polling.
  if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
    state_->input_ended = !state_->saved;
  }
  return std::nullopt;
}

bool Terminal::stop_requested() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

bool Terminal::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool Terminal::output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool Terminal::utf8() {
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

const char* Terminal::type() { return std::getenv("TERM"); }
