// The listener's option parser over arbitrary command lines (the input's arguments separated by
// NUL bytes, which no argument can hold), against a plain model of what it accepts and what each
// option sets; a rejected command line is one line naming what is wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "listen/options.h"

namespace {

struct Model {
  bool accepted = true;
  Action action = Action::listen;
  std::optional<std::string> file;
  double a4 = 440.0;
  std::string tuning = "standard";
  bool plain = false;
  bool strum = false;
};

// A4 is a plain decimal number of hertz (digits, at most one point), from 400 to 480.
std::optional<double> model_a4(std::string_view text) {
  int digits = 0;
  int points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) {
    return std::nullopt;
  }
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!(value >= 400.0 && value <= 480.0)) {
    return std::nullopt;
  }
  return value;
}

bool known_tuning(std::string_view name) {
  for (const std::string_view known :
       {"standard", "drop-d", "dadgad", "open-g", "open-d", "open-e", "half-step-down", "drop-c",
        "seven", "bass", "bass5", "ukulele"}) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

// The options in order: --name=value or --name value for --file, --a4 and --tuning; --plain,
// --strum, --help (-h) and --version take none; the last of each wins; anything else, or a
// missing or bad value, rejects the whole line.
Model model_options(const std::vector<std::string_view>& arguments) {
  Model model;
  const auto reject = [&] {
    model.accepted = false;
    return model;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    if (name.substr(0, 2) == "--" && name.find('=') != std::string_view::npos) {
      value = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
    }
    if (name == "--file" || name == "--a4" || name == "--tuning") {
      if (!value) {
        if (i + 1 == arguments.size()) {
          return reject();
        }
        value = arguments[++i];
      }
      if (name == "--file") {
        if (value->empty()) {
          return reject();
        }
        model.file = std::string(*value);
      } else if (name == "--a4") {
        const std::optional<double> a4 = model_a4(*value);
        if (!a4) {
          return reject();
        }
        model.a4 = *a4;
      } else if (*value == "list") {
        model.action = Action::list_tunings;
      } else if (known_tuning(*value)) {
        model.tuning = std::string(*value);
      } else {
        return reject();
      }
      continue;
    }
    if (value) {
      return reject();
    }
    if (name == "--plain") {
      model.plain = true;
    } else if (name == "--strum") {
      model.strum = true;
    } else if (name == "--help" || name == "-h") {
      model.action = Action::help;
    } else if (name == "--version") {
      model.action = Action::version;
    } else {
      return reject();
    }
  }
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  const ParsedOptions parsed = parse_options(arguments);
  const Model expected = model_options(arguments);
  check(parsed.error.empty() == expected.accepted, "accepted as the model says");
  if (!expected.accepted) {
    check(parsed.error.find_first_of("\n\r") == std::string::npos, "the error is one line");
    return 0;
  }
  const Options& options = parsed.options;
  check(options.action == expected.action, "action");
  check(options.file == expected.file, "file");
  check(options.a4 == expected.a4, "A4");
  check(options.tuning != nullptr && options.tuning->name == expected.tuning, "tuning");
  check(options.plain == expected.plain, "plain");
  check(options.strum == expected.strum, "strum");
  return 0;
}
