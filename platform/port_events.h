#pragma once
// Serial ports coming and going. The system's announcements come as a descriptor that turns
// readable when one is pending, for an event loop or a poll() to watch. Backends: linux (udev's
// monitor of the tty subsystem, once udev has applied its rules to the port), announced (what a
// test or a bench announces itself, platform/announced/announce.h) and none (no announcements:
// the memory store's list, and Windows, which tells its windows instead). The toolkit tells the
// same events through the event loop (ui::PortMonitor, platform/port_monitor.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port_events {

struct Event {
  // HungUp: the open port that the toolkit's monitor watches hung up; the system announces only
  // arrivals and removals.
  enum class Kind { Arrived, Left, HungUp };
  Kind What = Kind::Arrived;
  std::wstring PortName;  // as the device list names it (ttyACM0, COM7); empty for a hang-up
};

// How long prylctl, waiting for a port, looks at the device list again at the latest, told of an
// arrival or not: an announcement can come before the device answers, or never. (The window
// has its own pace, window/connection_policy.h.)
inline std::int32_t PollIntervalMs = 1000;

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
