/*
 * Gives libudev's reference-counted objects a single owner through unique_ptr, with one deleter
 * type whose overloads pick the unref by pointer type.
 */
#pragma once
// libudev's objects, each released once by its own unref.
#include <libudev.h>

#include <memory>

namespace udev_handles {

// unique_ptr skips the deleter on null, so a failed udev call can be wrapped directly and then
// tested.
struct Unref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  void operator()(udev_queue* queue) const { udev_queue_unref(queue); }
};
using Udev = std::unique_ptr<udev, Unref>;
using Enumerate = std::unique_ptr<udev_enumerate, Unref>;
using Device = std::unique_ptr<udev_device, Unref>;
using Monitor = std::unique_ptr<udev_monitor, Unref>;
using Queue = std::unique_ptr<udev_queue, Unref>;

}  // namespace udev_handles
