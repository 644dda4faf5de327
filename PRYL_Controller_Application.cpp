// The PRYL controller: finds the device at start and lets the user select its channels.
#include "PRYL_Controller_Application.h"
#include "platform/command_line.h"

// mingw's start-up code calls main for a GUI program too.
int main(int argc, char** argv) {
  if (auto answered = command_line::Answer({argv, static_cast<std::size_t>(argc)})) return *answered;
  return RunProgram();
}
