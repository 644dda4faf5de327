#pragma once
// The system's announcements of serial ports coming and going, as a descriptor that turns
// readable when one is pending, for an event loop or a poll() to watch. Backends: linux (udev's
// monitor of the tty subsystem, once udev has applied its rules to the port) and none (no
// announcements: the memory store's list, and Windows, which tells its windows instead).
#include <memory>
#include <string>
#include <vector>

namespace port_events {

struct Event {
  bool Arrived = false;  // otherwise the port left
  std::wstring PortName;  // as the device list names it, such as ttyACM0
};

class Monitor {
 public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // -1 where nothing is announced; then the caller has to ask the device list again now and then.
  int Descriptor() const;
  // The announcements pending now; never blocks.
  std::vector<Event> Take();
  // Waits up to timeout_ms for an announcement and returns whether one is pending; where nothing
  // is announced, it sleeps that long.
  bool Wait(int timeout_ms);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace port_events
