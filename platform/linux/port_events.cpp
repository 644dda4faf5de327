// udev's monitor of the tty subsystem. Its events come after udev's rules ran, so an arriving
// port already has the permissions and line settings the rules give it. Without a running udev
// nothing would ever be announced, so there is no monitor then and callers ask the list instead.
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/posix/poll_wait.h"
#include "platform/linux/udev.h"
#include "platform/port_events.h"
#include "platform/text.h"

namespace port_events {

namespace {

bool UdevRunning(udev* context) {
  udev_handles::Queue queue(udev_queue_new(context));
  return queue && udev_queue_get_udev_is_active(queue.get()) == 1;
}

}  // namespace

struct Monitor::Impl {
  udev_handles::Udev context{udev_new()};
  udev_handles::Monitor monitor;
};

Monitor::Monitor() : impl_(std::make_unique<Impl>()) {
  if (!impl_->context || !UdevRunning(impl_->context.get())) return;
  udev_handles::Monitor monitor(udev_monitor_new_from_netlink(impl_->context.get(), "udev"));
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0)
    return;
  impl_->monitor = std::move(monitor);
}

Monitor::~Monitor() = default;

int Monitor::Descriptor() const { return impl_->monitor ? udev_monitor_get_fd(impl_->monitor.get()) : -1; }

std::vector<Event> Monitor::Take() {
  std::vector<Event> events;
  if (!impl_->monitor) return events;
  // The monitor's socket does not block, so this ends when nothing more is pending.
  while (udev_handles::Device device{udev_monitor_receive_device(impl_->monitor.get())}) {
    const char* action = udev_device_get_action(device.get());
    const char* node = udev_device_get_devnode(device.get());
    std::string_view what = action ? action : "";
    if ((what != "add" && what != "remove") || !node) continue;
    std::string_view path = node;
    std::string_view name = path.substr(path.rfind('/') + 1);
    events.push_back({what == "add" ? Event::Kind::Arrived : Event::Kind::Left, text::WidenAscii(name)});
  }
  return events;
}

bool Monitor::Wait(int timeout_ms) {
  if (int descriptor = Descriptor(); descriptor >= 0) return poll_wait::Readable(descriptor, timeout_ms);
  if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return false;
}

}  // namespace port_events
