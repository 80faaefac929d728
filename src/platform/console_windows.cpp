#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/text_format.h"
#include "platform/console_services.h"

namespace {
bool output_is_console = false;

void write_now(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The value of an environment variable, or an empty string when it is not set.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');  // the longest value an environment variable can hold
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

// The directories of a PATH value in order, their quotes removed and empty entries dropped.
std::vector<std::wstring> path_directories(const std::wstring& path) {
  std::vector<std::wstring> directories;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) {
      end = path.size();
    }
    std::wstring directory;
    for (const wchar_t character : path.substr(start, end - start)) {
      if (character != L'"') {
        directory += character;
      }
    }
    if (!directory.empty()) {
      directories.push_back(directory);
    }
    start = end + 1;
  }
  return directories;
}

std::wstring file_in(std::wstring directory, const wchar_t* name) {
  if (directory.back() != L'\\' && directory.back() != L'/') {
    directory += L'\\';
  }
  return directory + name;
}

// The command interpreters to try, in order: the one COMSPEC names, then cmd.exe in the system
// directory and in each directory of PATH. The current directory is not searched: a cmd.exe
// left in the folder the tuner is started from would be run in place of the system's.
std::vector<std::wstring> interpreter_candidates() {
  std::vector<std::wstring> candidates;
  if (std::wstring comspec = environment_variable(L"COMSPEC"); !comspec.empty()) {
    candidates.push_back(comspec);
  }
  wchar_t system_directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_directory, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    candidates.push_back(file_in(std::wstring(system_directory, length), L"cmd.exe"));
  }
  for (const std::wstring& directory : path_directories(environment_variable(L"PATH"))) {
    candidates.push_back(file_in(directory, L"cmd.exe"));
  }
  return candidates;
}

// Runs `interpreter /c cls` on the tuner's console and standard handles and waits for it to end;
// false when it could not be started (missing, or not a program that may be run).
bool run_cls(const std::wstring& interpreter) {
  std::wstring command_line = L"\"" + interpreter + L"\" /c cls";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
}  // namespace

// Standard output is the C library's text stream, which writes each line feed as a carriage
// return and line feed.
void start_console_services() {
  DWORD mode = 0;
  output_is_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  // Text for a file or pipe is collected 4096 bytes at a time; a console sees each write at once.
  std::setvbuf(stdout, nullptr, _IOFBF, 4096);
}

void finish_console_services() { std::fflush(stdout); }

void write_text(std::string_view text, std::initializer_list<std::uint32_t> values) {
  const std::string formatted = format_text(text, values);
  if (output_is_console) {
    write_now(formatted);
  } else {
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
  }
}

// Text still held for a file or pipe stays held: whatever the interpreter writes lands ahead of
// it. When no interpreter can be started the console simply keeps its contents.
void clear_screen() {
  for (const std::wstring& interpreter : interpreter_candidates()) {
    if (run_cls(interpreter)) {
      return;
    }
  }
}
