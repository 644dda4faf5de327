#pragma once
// prylctl's commands, apart from main so that tests run them in-process.
#include <ostream>
#include <span>
#include <string_view>

namespace prylctl {

enum ExitCode : int {
  Success = 0,
  DeviceStatus = 1,  // the device answered with a non-zero status
  UsageError = 2,
  NoDevice = 3,
  TransportFailure = 4,
};

// args are the words after the program's name. Results go to out, messages to err.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace prylctl
