// No announcements: callers ask the device list again from time to time.
#include "platform/port_events.h"

namespace port_events {

struct Monitor::Impl {};

Monitor::Monitor() = default;
Monitor::~Monitor() = default;
int Monitor::Descriptor() const { return -1; }
std::vector<Event> Monitor::Take() { return {}; }

}  // namespace port_events
