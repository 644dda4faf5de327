// The Linux program's options. Anything else is refused, so that a mistyped option is not taken
// for a start.
#include <cstdio>
#include <string_view>

#include "platform/command_line.h"

namespace command_line {

namespace {

constexpr const char* Name = "PRYL_Controller_Application";

// packaging/man/from-help.sh makes the man page's options and exit status from this text.
constexpr const char* Help =
    "Usage: PRYL_Controller_Application [option]\n"
    "Opens the window of the PRYL controller: it finds the PRYL on its USB serial port, shows its\n"
    "versions and serial number, and selects one of its eight channels or switches them all off.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the version of the program\n"
    "\n"
    "Exit codes:\n"
    "  0  the window was closed, or no PRYL was found at start\n"
    "  1  there is no display to open the window on, or an unexpected error ended the program\n"
    "  2  an argument the program does not read\n";

}  // namespace

std::optional<int> Answer(std::span<char* const> arguments) {
  if (arguments.size() <= 1) return std::nullopt;
  for (std::string_view argument : arguments.subspan(1)) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(Help, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("%s %s\n", Name, PRYL_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "%s: unknown argument \"%s\"\nTry '%s --help'.\n", Name, arguments[1], Name);
  return 2;
}

}  // namespace command_line
