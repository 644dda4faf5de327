// No announcements: callers ask the device list again from time to time.
#include <chrono>
#include <thread>

#include "platform/port_events.h"

namespace port_events {

struct Monitor::Impl {};

Monitor::Monitor() = default;
Monitor::~Monitor() = default;
int Monitor::Descriptor() const { return -1; }
std::vector<Event> Monitor::Take() { return {}; }

bool Monitor::Wait(int timeout_ms) {
  if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return false;
}

}  // namespace port_events
