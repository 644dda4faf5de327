#pragma once
// Port announcements that a test or a bench makes itself, in place of udev's monitor: every
// port_events::Monitor alive gets each one on its descriptor, as a monitor of the system's ports
// would. The program links these port events (pryl_program_executable's EVENTS announced).
#include <string>

namespace announced {

void Announce(bool arrived, std::wstring port_name);

}  // namespace announced
