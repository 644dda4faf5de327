// No command line is read: the program starts whatever it was given.
#include "platform/command_line.h"

namespace command_line {

std::optional<int> Answer(std::span<char* const>) { return std::nullopt; }

}  // namespace command_line
