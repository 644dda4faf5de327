// The device list from libudev: the tty devices whose USB interface the cdc_acm driver serves,
// the counterpart of the devices the Windows serial driver lists. Nothing here builds a path from
// a device's strings; the devices come from udev's own enumeration.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/udev.h"
#include "platform/linux/usb_serial_list.h"
#include "platform/key_table/key_table.h"

namespace registry {

namespace {

using udev_handles::Udev;
using UdevEnumerate = udev_handles::Enumerate;
using UdevDevice = udev_handles::Device;

std::optional<std::string> Text(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

// Parents belong to the child they were asked of; they are not released on their own.
usb_serial::UdevTty Read(udev_device* tty) {
  usb_serial::UdevTty read;
  if (udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface"))
    read.InterfaceDriver = Text(udev_device_get_driver(interface));
  if (udev_device* usb_device = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    read.IdVendor = Text(udev_device_get_sysattr_value(usb_device, "idVendor"));
    read.IdProduct = Text(udev_device_get_sysattr_value(usb_device, "idProduct"));
    read.Serial = Text(udev_device_get_sysattr_value(usb_device, "serial"));
  }
  read.DevNode = Text(udev_device_get_devnode(tty)).value_or("");
  return read;
}

std::vector<usb_serial::Device> Enumerate() {
  std::vector<usb_serial::Device> devices;
  Udev context(udev_new());
  if (!context) return devices;
  UdevEnumerate enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0)
    return devices;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    UdevDevice tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!tty) continue;
    if (std::optional<usb_serial::Device> device = usb_serial::Describe(Read(tty.get()))) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace

KeyTable LoadTable() { return usb_serial::Present(Enumerate()); }

}  // namespace registry
