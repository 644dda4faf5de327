#pragma once
// The window program's command line, read before anything starts. Backends: linux (--help and
// --version, answered on standard output before the toolkit starts, so that they work without a
// display) and none (nothing is read: Windows, where a GUI program has no console to answer on).
#include <optional>
#include <span>

namespace command_line {

// The exit code when the arguments were answered or refused; nothing when the program starts.
std::optional<int> Answer(std::span<char* const> arguments);

}  // namespace command_line
