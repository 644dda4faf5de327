// prylctl's command line: words of any bytes, and the words it knows, in any order and number,
// against an empty device list. Every run ends with a documented exit code and says the matching
// thing: the help text or the version, a usage error with its hint, or that no PRYL (or no PRYL on
// the port named) was found; it never writes
// to standard output what belongs on standard error; and the same words give the same run again.
// Help and version answer only where a word of theirs stands as an option, never as an option's
// value or the channel after select and cycle: a value that looks like an option (or is missing)
// is a usage error, whatever follows it. wait is told --timeout 0 last, so that it looks once
// instead of waiting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fuzz_input.h"
#include "platform/memory/memory_store.h"
#include "prylctl/prylctl.h"

namespace {

struct Outcome {
  int code;
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};

Outcome RunWith(const std::vector<std::string>& words) {
  std::vector<std::string_view> args(words.begin(), words.end());
  std::ostringstream out, err;
  int code = prylctl::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// How the words read, left to right, by the rule alone: what the first word that settles it is.
enum class Reading { Help, Version, BadValue, UnknownOption, Neither };

Reading Read(const std::vector<std::string>& words) {
  static const std::string_view with_value[] = {"--serial", "--device", "--timeout", "--delay", "--wait-port"};
  bool command = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    bool channel = !command && (word == "select" || word == "cycle");
    if (word == "--help" || word == "-h") return Reading::Help;
    if (word == "--version") return Reading::Version;
    if (channel || std::ranges::find(with_value, word) != std::end(with_value)) {
      if (i + 1 == words.size() || words[i + 1].starts_with("-")) return Reading::BadValue;
      ++i;
    } else if (word.starts_with("-") && word != "--json") {
      return Reading::UnknownOption;
    }
    command = command || !word.starts_with("-");
  }
  return Reading::Neither;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const known[] = {"list", "info", "select", "off", "wait", "--serial", "--timeout", "--json",
                                      "--help", "-h", "1", "8", "9", "0", "-1", "86400", "86401", "PRYL000000001",
                                      "", "--", "-", "--JSON", "select3", "2147483648", "--device", "--version",
                                      "/dev/null", "COM7", "cycle", "--delay", "0.5", "3600", "3600.001",
                                      "1.2345", "--wait-port", "3601", "-x", "--help=1"};
  fuzz::Input in({data, size});
  std::vector<std::string> words;
  bool waits = false;
  for (std::size_t n = in.Byte() % 8; n > 0; --n) {
    std::uint8_t choice = in.Byte();
    if (choice < 200) {
      words.push_back(known[choice % std::size(known)]);
    } else {
      std::string word;
      for (std::size_t length = in.Byte() % 20; length > 0; --length) word += static_cast<char>(in.Byte());
      words.push_back(word);
    }
    waits = waits || words.back() == "wait";
  }
  if (waits) words.insert(words.end(), {"--timeout", "0"});
  memory_store::Table().Clear();

  const Outcome run = RunWith(words);
  fuzz::Check(RunWith(words) == run, "the same words give the same run");
  const Reading reading = Read(words);
  const bool device = std::ranges::find(words, "--device") != words.end();
  switch (run.code) {
    case prylctl::Success:
      fuzz::Check(((reading == Reading::Help && run.out.starts_with("Usage: prylctl")) ||
                   (reading == Reading::Version && run.out.starts_with("prylctl "))) &&
                      run.err.empty(),
                  "success without a device is the help text or the version alone, asked for where an option stands");
      break;
    case prylctl::UsageError:
      // A value that is no good ends the words there, so a --help after it is not reached.
      fuzz::Check(run.out.empty() && run.err.starts_with("prylctl: ") && run.err.ends_with("\nTry 'prylctl --help'.\n"),
                  "a usage error says what is wrong and where help is, on standard error");
      break;
    case prylctl::NoDevice:
      fuzz::Check(reading == Reading::Neither && run.err.starts_with(device ? "prylctl: " : "prylctl: no PRYL") &&
                      (run.out.empty() || run.out == "{\"version\": 1, \"devices\": []}\n"),
                  "no device found says so, on standard error");
      break;
    default: fuzz::Check(false, "without a device the exit code is 0, 2 or 3");
  }
  fuzz::Check(reading != Reading::BadValue && reading != Reading::UnknownOption ? true : run.code == prylctl::UsageError,
              "a value that is missing or looks like an option, or an unknown option, is a usage error");
  return 0;
}
