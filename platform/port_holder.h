#pragma once
// Who holds a serial port that would not open because it is in use, so that a message can name
// the program instead of leaving the user to guess. Backends: linux (the kernel's table of file
// locks, which every opener of ours takes, and the holder's command line) and none (nothing can be
// seen: Windows).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace port_holder {

struct Holder {
  std::string Program;  // the name of its program, as a message may show it
  std::int64_t Pid = 0;
};

// The processes seen holding the port that the device list names port_name (ttyACM0, pts/3,
// COM7), each with its program's name; empty when none can be seen.
std::vector<Holder> HoldersOf(std::wstring_view port_name);

}  // namespace port_holder
