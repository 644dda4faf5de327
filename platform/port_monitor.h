#pragma once
// The toolkit's monitor of ports coming and going. Backends: win32 (WM_DEVICECHANGE) and qt (the
// port events' descriptor, and the open port's, on Qt's event loop).
// An error its handler raises is shown as the toolkit shows a handler's (platform/ui.h).
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/port_events.h"

namespace ui {

// The port events (port_events::Event), told through the event loop, also while a wait handles
// events: a port arrived or left (Linux: the port events' monitor the program links; Windows:
// WM_DEVICECHANGE, which the system sends to top-level windows), or the watched open port hung up
// (Linux, where a hang-up shows on an idle port).
class PortMonitor {
 public:
  PortMonitor();
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // Watches the open port with the serial backend's handle for a hang-up, and tells it once. Stop
  // watching once the port is closed, before the event loop runs again.
  void Watch(std::uint32_t port);
  void StopWatching();
  // Whether every arrival and removal is announced; where not, a caller waiting for a port looks
  // at the device list now and then.
  bool Announces() const;
  std::function<void(const port_events::Event&)> OnEvent;

  struct Native;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace ui
