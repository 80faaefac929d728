/*
 * Reads the command line into Options, stopping at the first bad argument with a one-line error
 * that names it. Each option is read in turn, its value coming after '=' or from the next
 * argument. Numbers go through a strict decimal check. Any text quoted back in an error has its
 * control bytes written out as \xNN.
 */
#include "listen/options.h"

#include <charconv>

namespace {
// Both ends are allowed: 400 and 480 pass, 399.9 does not.
constexpr double LOWEST_A4 = 400.0;
constexpr double HIGHEST_A4 = 480.0;

// A plain decimal number: digits with at most one point among them, nothing else (no sign,
// exponent, "inf" or "nan").
std::optional<double> parse_decimal(std::string_view text) {
  // Rejects a sign, an exponent or letters ("-440", "4e2", "inf"), and text with no digit at all
  // (".", or empty).
  if (text.find_first_not_of("0123456789.") != std::string_view::npos ||
      text.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // A second point is caught here: "44.0.5" stops parsing at the second point, so `end` falls
  // short of the text's end.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// `text` as the error's one line shows it: a control character (a newline, an escape) would
// break the line or work on the terminal, so each is written as \xNN.
std::string shown(std::string_view text) {
  constexpr std::string_view digits = "0123456789abcdef";
  constexpr unsigned char first_printable = 0x20;
  constexpr unsigned char del = 0x7F;
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A newline (0x0A) becomes "\x0a": the high nibble, then the low one, each as one hex digit.
    if (byte < first_printable || byte == del) {
      out += "\\x";
      out += digits[byte >> 4U];
      out += digits[byte & 0xFU];
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return "'" + shown(text) + "'"; }
}  // namespace

// Later options overwrite earlier ones, so "--a4 430 --a4 442" gives 442, and the last of --help,
// --version and --tuning list sets the action.
ParsedOptions parse_options(std::span<const std::string_view> arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string_view option = arguments[index];
    std::optional<std::string_view> value;
    // --name=value as well as --name value.
    if (const std::size_t equals = option.find('=');
        option.starts_with("--") && equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    const bool takes_value = option == "--file" || option == "--a4" || option == "--tuning";
    if (takes_value && !value) {
      // A value-taking option as the last argument, with no '=', has nothing to take.
      if (index + 1 == arguments.size()) {
        parsed.error = "option " + std::string(option) + " needs a value; see --help";
        return parsed;
      }
      // The next argument is taken whatever it looks like: "--file --plain" reads a file named
      // "--plain".
      value = arguments[++index];
    } else if (!takes_value && value) {
      // Only reached with an '=' form such as "--plain=yes". The part before '=' is shown without
      // quotes.
      parsed.error = "option " + shown(option) + " takes no value; see --help";
      return parsed;
    }

    if (option == "--file") {
      // An empty path only comes from "--file=" or an empty argument.
      if (value->empty()) {
        parsed.error = "--file needs a path, or - for standard input";
        return parsed;
      }
      options.file = std::string(*value);
    } else if (option == "--a4") {
      const std::optional<double> a4 = parse_decimal(*value);
      if (!a4 || *a4 < LOWEST_A4 || *a4 > HIGHEST_A4) {
        parsed.error = "--a4 " + quoted(*value) + ": the pitch of A4 must be a number of Hz " +
                       "from 400 to 480; see --help";
        return parsed;
      }
      options.a4 = *a4;
    } else if (option == "--tuning") {
      // "list" is checked before the tuning names, so no tuning can be reached by that name.
      if (*value == "list") {
        options.action = Action::list_tunings;
      } else if (const Tuning* tuning = find_tuning(*value)) {
        options.tuning = tuning;
      } else {
        parsed.error = "--tuning " + quoted(*value) + ": no such tuning; --tuning list shows them";
        return parsed;
      }
    } else if (option == "--plain") {
      options.plain = true;
    } else if (option == "--strum") {
      options.strum = true;
    } else if (option == "--help" || option == "-h") {
      options.action = Action::help;
    } else if (option == "--version") {
      options.action = Action::version;
    } else if (option.starts_with("-")) {
      parsed.error = "unknown option " + quoted(option) + "; see --help";
      return parsed;
    } else {
      parsed.error = "unexpected argument " + quoted(option) + "; see --help";
      return parsed;
    }
  }
  return parsed;
}

// The help text describes the options and the two plain line layouts that the output follows.
std::string help_text() {
  return "Usage: quorvelandis-listen [--file PATH|-] [--a4 HZ] [--tuning NAME] [--strum]\n"
         "                           [--plain] [--help] [--version]\n"
         "Hears a string and shows how far off it is: the nearest note and its cents,\n"
         "and the nearest string of the tuning. With --strum it reads every string of\n"
         "the tuning that sounds in a strum of the open strings, together.\n"
         "\n"
         "  --file PATH    read a sound file instead of listening (- reads standard\n"
         "                 input) and print its readings as fast as they are made\n"
         "  --a4 HZ        the pitch of A4, from 400 to 480 Hz (default 440)\n"
         "  --tuning NAME  the tuning whose strings are shown (default standard);\n"
         "                 --tuning list shows them all\n"
         "  --strum        read all the strings that sound, each against its own pitch\n"
         "  --plain        plain lines even on a terminal\n"
         "  --help         show this help\n"
         "  --version      show the version\n"
         "\n"
         "With no --file it listens on the default sound input until q, Ctrl+C or\n"
         "SIGTERM. On a terminal, s switches between the needle and the strobe; the\n"
         "display moves to a row for each string while several sound together, and\n"
         "back when one does; m switches between the two by hand and keeps the view.\n"
         "A plain line is TIME FREQ NOTE CENTS STRING STRING_CENTS, separated by tabs;\n"
         "with --strum, TIME STRUM and N:CENTS for each string heard, highest-numbered\n"
         "first.\n";
}
