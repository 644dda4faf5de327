/*
 * Delivers hand-made port events to the live monitors, each through its own pipe and queue.
 * Announce queues an event and then writes one byte, which makes the monitor's descriptor
 * readable; Take empties the pipe and hands over the queue. Locks nest in one order, the list's
 * mutex before a monitor's.
 */
#include "platform/announced/announce.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/port_events.h"
#include "platform/posix/poll_wait.h"

namespace port_events {

struct Monitor::Impl {
  int read_end = -1, write_end = -1;
  std::mutex mutex;
  std::vector<Event> pending;
};

namespace {

std::mutex monitors_mutex;
std::vector<Monitor::Impl*> monitors;

}  // namespace

Monitor::Monitor() : impl_(std::make_unique<Impl>()) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  impl_->read_end = ends[0];
  impl_->write_end = ends[1];
  std::lock_guard lock(monitors_mutex);
  monitors.push_back(impl_.get());
}

Monitor::~Monitor() {
  {
    // Leaves the list before the descriptors close, so Announce cannot write to a closed or reused
    // one.
    std::lock_guard lock(monitors_mutex);
    std::erase(monitors, impl_.get());
  }
  if (impl_->read_end >= 0) ::close(impl_->read_end);
  if (impl_->write_end >= 0) ::close(impl_->write_end);
}

int Monitor::Descriptor() const { return impl_->read_end; }

std::vector<Event> Monitor::Take() {
  char drained[64];
  // Drains before taking the queue: an event pushed in between leaves its byte for another
  // wake-up, at worst with nothing to take.
  while (::read(impl_->read_end, drained, sizeof drained) > 0) {
  }
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->pending, {});
}

bool Monitor::Wait(int timeout_ms) { return impl_->read_end >= 0 && poll_wait::Readable(impl_->read_end, timeout_ms); }

}  // namespace port_events

namespace announced {

void Announce(bool arrived, std::wstring port_name) {
  std::lock_guard lock(port_events::monitors_mutex);
  for (port_events::Monitor::Impl* monitor : port_events::monitors) {
    {
      std::lock_guard pending(monitor->mutex);
      using Kind = port_events::Event::Kind;
      monitor->pending.push_back({arrived ? Kind::Arrived : Kind::Left, port_name});
    }
    // A full pipe refuses the byte but is readable already.
    [[maybe_unused]] auto n = ::write(monitor->write_end, "!", 1);
  }
}

}  // namespace announced
